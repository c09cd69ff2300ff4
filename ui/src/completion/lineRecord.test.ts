import { describe, expect, it } from 'vitest';
import { endsLikePrompt, isPromptOf, nextPrompt, promptForm } from './lineRecord';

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
    'source ~/.bashrc',
    '. ~/.zshrc',
    "bind 'set enable-bracketed-paste off'",
    'cd /tmp',
    'cd "My Docs"; pwd',
    "function fish_prompt; echo '> '; end",
  ])('%s: the same shell’s', (cmd) => {
    expect(nextPrompt(cmd)).toBe('prompt');
  });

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

  // these count only once they come back after the line typed at them
  it.each(['Vault token: ', 'Are you sure you want to continue connecting (yes/no/[fingerprint])? ', 'Initializing... ', 'Name'])(
    'not %j',
    (p) => {
      expect(endsLikePrompt(p, false)).toBe(false);
    },
  );
});
