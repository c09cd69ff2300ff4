import { describe, expect, it } from 'vitest';
import { nextPrompt, notFound, unfinished } from './commandLine';
import { endsLikePrompt, isPromptOf, promptForm } from './promptForm';

// What tells a shell's prompt from a program's: the command the shell ran before it, and the
// prompt's form with what changes in it left out.

describe('whose prompt comes after a command', () => {
  // a new shell's: a shell, a login or a hop
  it.each([
    'sudo -i',
    'sudo -s',
    'sudo -iu postgres',
    'sudo -u bob -i',
    'sudo su -',
    'sudo bash',
    'su',
    'su -',
    'su - bob',
    'su -l bob',
    'ssh bob@db1',
    'ssh -p 2222 -i ~/.ssh/id_ed25519 bob@db1',
    'ssh -t db1 sudo -i',
    'bash',
    'bash -l',
    'zsh',
    'fish',
    'dash',
    'exec zsh',
    'exec -l dash',
    'env -i bash --norc',
    'LANG=C bash',
    'docker exec -it web bash',
    'podman exec -it db /bin/sh',
    'kubectl exec -it api-0 -- sh',
    'kubectl exec -it api-0 -c app -- /bin/bash -l',
  ])('%s: a new shell’s', (cmd) => {
    expect(nextPrompt(cmd)).toBe('shell');
  });

  // the same shell's, its prompt maybe changed: no program ran
  it.each([
    "PS1='\\w λ '",
    "PROMPT='➜  %c '",
    'export PS1="[\\u@\\h \\W]\\$ "',
    "bind 'set enable-bracketed-paste off'",
    "function fish_prompt; echo '> '; end",
    'cd /tmp; PS1="$ "',
  ])('%s: the same shell’s', (cmd) => {
    expect(nextPrompt(cmd)).toBe('prompt');
  });

  // the same shell's after a file it ran, which may change the prompt and may ask
  it.each(['source ~/.bashrc', '. ~/.zshrc', '. ./ask.sh', 'cd /srv; source ./env.sh', 'PS1="$ "; . ./ask.sh'])('%s: after a sourced file', (cmd) => {
    expect(nextPrompt(cmd)).toBe('source');
  });

  // built-ins that cannot change the prompt announce none: a new prompt after them is not a shell's
  it.each(['cd /tmp', 'cd "My Docs"; pwd', "export API_TOKEN='tok'", 'DB_PASS="pw"', 'echo one two', "printf '%s\\n' x"])(
    '%s: none announced',
    (cmd) => {
      expect(nextPrompt(cmd)).toBeNull();
    },
  );

  // a program's, unless known as a shell's
  it.each([
    'ls',
    'psql',
    'sqlite3 app.db',
    'python3',
    'sudo -u postgres psql',
    'sudo -i psql',
    'sudo apt install zsh',
    'su -c id bob',
    'ssh db1 psql',
    'ssh -N -L 5432:localhost:5432 db1',
    'bash script.sh',
    'bash -c "read -e x"',
    'zsh -ic ls',
    'docker exec web ls',
    'docker exec -it db redis-cli',
    'kubectl exec api-0 -- cat /etc/hosts',
    'cat setup.sh | bash',
    "read -e -p 'Vault token: ' t",
    "printf '\\e[?2004h'; read -r t",
    'cd /srv && ./setup.sh',
    'exit',
    'man bash',
  ])('%s: a program’s', (cmd) => {
    expect(nextPrompt(cmd)).toBeNull();
  });
});

describe('a shell’s prompt known again', () => {
  it.each([
    // the working folder, with a blank in it, or its last part only
    ['alice@vm:~$ ', 'alice@vm:~/My Docs$ '],
    ['~ $ ', '~/My Docs $ '],
    ['[alice@vm ~]$ ', '[alice@vm log]$ '],
    ['➜  ~ ', '➜  app git:(main) ✗ '],
    // status marks and groups that come and go
    ['[1] alice@vm ~ % ', 'alice@vm /tmp % '],
    ['alice@vm ~ % ', '[127] alice@vm ~ % '],
    ['(venv) alice@vm:~$ ', 'alice@vm:~$ '],
    ['\ue0b0 ✘ root@vm \ue0b0 ~ \ue0b0 ', '\ue0b0 root@vm \ue0b0 /tmp \ue0b0 '],
    ['~/src/app (main) $ ', '~/src/app (feature/x *) $ '],
    ['alice@vm:~$ ', 'alice@vm:/tmp/repo (main #)$ '],
    ['[12:04:33] alice@vm:~$ ', '[12:05:02] alice@vm:/tmp$ '],
    // first seen behind a question's row; later behind output left on the row
    ['Vault token: alice@vm:~$ ', 'alice@vm:~$ '],
    ['alice@vm:~$ ', 'cat alice@vm:~$ '],
    ['alice@vm:~$ ', 'falice@vm:~$ '],
  ])('%j, then %j', (first, later) => {
    const form = promptForm(first);
    expect(form).not.toBeNull();
    expect(isPromptOf(form!, later)).toBe(true);
  });

  it.each([
    // a program's prompt or question that holds the user's name or opens like the prompt
    ['alice@vm:~$ ', 'alice=> '],
    ['alice@vm:~$ ', 'alice, your token> '],
    ['alice@vm:~$ ', 'Deploy key for alice: '],
    ['alice@vm:~$ ', 'API token for alice: '],
    ['alice@vm:~$ ', 'Initializing... '],
    ['[alice@vm ~]$ ', '[2024-05-01 12:00:00,001] INFO [worker-1] '],
    // another shell's
    ['alice@vm:~$ ', 'root@vm:~# '],
    ['alice@vm:~$ ', 'bob@db1:~$ '],
    ['➜  ~ ', 'sqlite> '],
    ['~ λ ', '>>> '],
  ])('%j is not %j', (first, other) => {
    expect(isPromptOf(promptForm(first)!, other)).toBe(false);
  });
});

describe('a new shell’s prompt taken at once', () => {
  it.each(['alice@vm:~$ ', 'root@vm ~# ', '~ → ', '~ » ', '➜  ~ ', '\ue0b0 root@vm \ue0b0 ~ \ue0b0 ', '[alice@vm ~]$ ', 'λ'])(
    '%j',
    (p) => {
      expect(endsLikePrompt(p, false)).toBe(true);
    },
  );

  // questions, never a new shell's prompt, also when they come back
  it.each([
    'Vault token: ',
    'Are you sure you want to continue connecting (yes/no/[fingerprint])? ',
    'Initializing... ',
    'Name',
    'Load the dev environment? [y/N] ',
    'Continue (yes/no) ',
    'Attach to the tmux session? [y/N] ',
  ])(
    'not %j',
    (p) => {
      expect(endsLikePrompt(p, false)).toBe(false);
    },
  );
});

describe('whether the shell reads more rows of a command', () => {
  // not finished: the rows the shell reads next are its rest
  it.each([
    "export API_TOKEN='",
    'DB_PASS="',
    "echo 'open",
    'echo "a \\" b',
    'echo one \\',
    'ls |',
    'make &&',
    'false ||',
    'for i in 1; do',
    'for i in 1 2\necho $i',
    'while true; do',
    'if [ -f x ]; then',
    'case $x in',
    '{ echo a',
    'f() {',
    '(cd /tmp',
    'echo $(date',
    'cat > pgpass <<EOF',
    'cat <<-\'END\'\n\tbody',
    "echo 'open\nstill",
    'begin',
    'switch $x',
    'function fish_greeting',
    'for i in 1; do\necho body',
  ])('%j', (cmd) => {
    expect(unfinished(cmd)).toBe(true);
  });

  // finished
  it.each([
    "export API_TOKEN='tok'",
    "export API_TOKEN='\ntok-2121'",
    'echo one \\\ntwo',
    "echo it's # it's",
    'echo don\\\'t',
    'sleep 1 &',
    'ls | grep x',
    'for i in {1..40}; do echo out-$i; sleep 0.1; done',
    'for i in 1\necho body\nend',
    'if true; then echo; fi',
    'case $x in a) echo a;; (b) echo b;; esac',
    '{ echo a; }',
    'f() { echo; }',
    'function f { echo; }',
    'echo $((1 + 2)) $(date)',
    'cat > pgpass <<EOF\ndb:5432:*:alice:pw\nEOF',
    'cat <<< "here string"',
    'echo done; echo fi',
    "printf '%s\\n' \"a 'b\"",
    "echo $'it\\'s'",
  ])('%j', (cmd) => {
    expect(unfinished(cmd)).toBe(false);
  });
});

describe('the shell’s own "command not found"', () => {
  it.each([
    ['bash: hunter-cnf-7777: command not found', 'hunter-cnf-7777'],
    ['-bash: hunter2: command not found', 'hunter2'],
    ['zsh: command not found: hunter2', 'hunter2'],
    ['fish: Unknown command: hunter2', 'hunter2'],
    ['dash: 2: hunter2: not found', 'hunter2'],
    ["Command 'hunter2' not found, did you mean:", 'hunter2'],
    ['bash: hunter2: command not found', 'LANG=C hunter2 --x'],
  ])('%j for %j', (row, line) => {
    expect(notFound(row, line)).toBe(true);
  });

  it.each([
    ['grep: hunter2: No such file or directory', 'grep x hunter2'],
    ['bash: foo: command not found', 'echo foo'],
    ['ls: cannot access \'x\': No such file or directory', 'ls x'],
    ['error: package hunter2 not found', 'apt show hunter2'],
    ['bash: hunter: command not found', 'hunter2'],
  ])('not %j for %j', (row, line) => {
    expect(notFound(row, line)).toBe(false);
  });
});
