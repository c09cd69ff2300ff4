import { describe, expect, it } from 'vitest';
import { baseName, expandHome, joinPath, localFolderOf, nameProblem, needsHome, remoteParent, safeLocalName } from './paths';

describe('joinPath', () => {
  it.each([
    ['', 'a', 'a'],
    ['/', 'a', '/a'],
    ['/home/u', 'a', '/home/u/a'],
    ['/home/u/', 'a', '/home/u/a'],
  ])('(%s, %s) → %s', (folder, name, out) => expect(joinPath(folder, name)).toBe(out));
});

describe('remoteParent', () => {
  it.each([
    ['', null],
    ['/', null],
    ['/home', '/'],
    ['/home/u', '/home'],
    ['/home/u//', '/home'],
    ['rel', '/'],
    ['a/b', 'a'],
  ])('%s → %s', (path, parent) => expect(remoteParent(path)).toBe(parent));
});

describe('local paths', () => {
  it.each([
    ['/tmp/dl/a.txt', '/tmp/dl'],
    ['/a.txt', '/'],
    ['a.txt', ''],
  ])('folder of %s is %s', (path, folder) => expect(localFolderOf(path)).toBe(folder));
  it.each([
    ['/tmp/dl/a.txt', 'a.txt'],
    ['/tmp/dir/', 'dir'],
    ['x', 'x'],
    ['/tmp/a\\b', 'a\\b'],
  ])('name of %s is %s', (path, name) => expect(baseName(path)).toBe(name));
});

describe('safeLocalName', () => {
  it.each([
    ['report.txt', 'report.txt'],
    ['..', '_'],
    ['.', '_'],
    ['', '_'],
    ['../../.bashrc', '.._.._.bashrc'],
    ['a\\..\\b', 'a_.._b'],
    ['line\nbreak', 'line_break'],
    ['bell\u0007\u007f\u009b', 'bell___'],
    ['...', '...'],
    ['名字 with spaces', '名字 with spaces'],
  ])('%j → %j', (name, out) => expect(safeLocalName(name)).toBe(out));

  // Names a server can give to pass a file off as another: what the save dialog proposes
  // holds no character that reorders or hides the rest of the name.
  it.each([
    ['invoice_\u202Efdp.exe', 'invoice_fdp.exe'],
    ['\u202Efdp.exe', 'fdp.exe'],
    ['photo\u202Egpj.scr', 'photogpj.scr'],
    ['a\u202Db\u202Ac\u202Bd\u202Ce', 'abcde'],
    ['x\u2066y\u2067z\u2068w\u2069.txt', 'xyzw.txt'],
    ['mark\u200E\u200F\u061C.sh', 'mark.sh'],
    ['\u05D0\u05D1.txt', '\u05D0\u05D1.txt'],
    ['report\u202E\u0000\u009b.pdf', 'report__.pdf'],
    ['.\u202E.', '_'],
    ['\u202E', '_'],
    ['\u2067../x', '.._x'],
  ])('hostile %j → %j', (name, out) => {
    expect(safeLocalName(name)).toBe(out);
    expect(safeLocalName(name)).not.toMatch(/[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/);
  });

  it('never leaves the folder it is joined to', () => {
    for (const hostile of ['..', '../x', '/etc/passwd', '..\\x', 'a/../../b', '\u0000', '.']) {
      const joined = joinPath('/safe/dir', safeLocalName(hostile));
      expect(localFolderOf(joined)).toBe('/safe/dir');
      expect(baseName(joined)).not.toMatch(/^\.\.?$/);
    }
  });
});

describe('nameProblem', () => {
  it.each(['a/b', '/', '.', '..'])('refuses %j', (name) => expect(nameProblem(name)).not.toBeNull());
  it.each(['a', '...', '.hidden', 'a\\b', '名字'])('accepts %j', (name) => expect(nameProblem(name)).toBeNull());
});

describe('home expansion', () => {
  it.each([
    ['~', '/home/u'],
    ['~/', '/home/u'],
    ['~/logs', '/home/u/logs'],
    ['~//logs/x', '/home/u/logs/x'],
    ['~user', '~user'],
    ['~user/x', '~user/x'],
    ['/var/~', '/var/~'],
  ])('%s → %s', (target, out) => expect(expandHome(target, '/home/u')).toBe(out));
  it('needs the home only for "", "~" and "~/…"', () => {
    expect(['', '~', '~/a', '~user', '/x'].map(needsHome)).toEqual([true, true, true, false, false]);
  });
});
