// Uploads and downloads through the file browser against a real sshd on this machine,
// checked on disk by SHA-256: the open and save dialogs, the local pane, progress, cancel,
// and files dropped from the desktop.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, type App } from '../support/harness';
import { RemoteDir, goTo, holdFileServer, openPanel, remoteListing, sha256, treeHashes } from './files-support';

let dir: RemoteDir;
test.beforeEach(({ sshd }) => {
  dir = new RemoteDir(sshd.pwUser);
});
test.afterEach(() => dir.drop());

const MiB = 1024 * 1024;
const xferRow = (app: App, name: string) => app.page.locator('.fx-xfer-row', { has: app.page.locator('.fx-xfer-name', { hasText: name }) });
const remoteRow = (app: App, name: string) =>
  app.page.locator('.fx-pane.is-remote .fx-row', { has: app.page.locator('.fx-name-text', { hasText: name }) });

/** A folder of the local side (the back end's home folder) with some files in it. */
function localFiles(root: string, files: Record<string, Buffer>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [rel, data] of Object.entries(files)) {
    const p = join(root, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, data);
    out[rel] = p;
  }
  return out;
}

async function openIn(app: App, sshd: Parameters<typeof openPanel>[1], folder: string): Promise<string> {
  await app.open();
  const id = await openPanel(app, sshd, 'files');
  await goTo(app, 'remote', folder);
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(folder);
  return id;
}

test('uploads files chosen in the open dialog, all at once, with progress', async ({ app, sshd, host }) => {
  const files = localFiles(join(host.dir, 'pick'), {
    'big.bin': randomBytes(96 * MiB),
    'small.txt': Buffer.from('small'),
    '空 文件': Buffer.alloc(0),
  });
  const id = await openIn(app, sshd, dir.path);
  await app.page.evaluate(() => {
    const w = window as any;
    w.__seen = [];
    w.__files.subscribe((s: any) =>
      s.transfers.forEach((t: any) => t.state === 'running' && t.done > 0 && w.__seen.push([t.name, t.done, t.total])),
    );
  });
  app.answerDialog(Object.values(files));
  await app.page.locator('.fx-pane.is-remote').getByTitle('上传文件到当前目录').click();
  const open = await app.waitForCall('plugin:dialog|open');
  expect(open.args.options).toMatchObject({ multiple: true, title: '选择要上传的文件' });
  await expect(app.page.locator('.fx-xfer-name')).toHaveText(['空 文件', 'small.txt', 'big.bin']);
  await expect(app.page.locator('.fx-xfer-status')).toHaveText(['完成', '完成', '完成'], { timeout: 60_000 });
  for (const [rel, local] of Object.entries(files)) expect(sha256(join(dir.path, rel))).toBe(sha256(local));
  const seen: [string, number, number][] = await app.page.evaluate(() => (window as any).__seen);
  expect(seen.some(([name, done, total]) => name === 'big.bin' && done < total && total === 96 * MiB)).toBe(true);
  // the folder shown was listed again with the new files
  await expect.poll(async () => (await remoteListing(app, id)).names.sort()).toEqual(['big.bin', 'small.txt', '空 文件']);

  await app.page.getByRole('button', { name: '清除已结束' }).click();
  await expect(app.page.locator('.fx-xfer')).toHaveCount(0);
});

test('the local pane uploads a folder and a file, and shows downloads that land in it', async ({ app, sshd, host }) => {
  const home = join(host.dir, 'home');
  localFiles(home, {
    'tree/a.txt': randomBytes(1000),
    'tree/sub/b.bin': randomBytes(3 * MiB),
    'tree/sub/deeper/c': Buffer.from('c'),
    'one.txt': Buffer.from('one'),
  });
  dir.file('remote.bin', randomBytes(2 * MiB + 7));
  const id = await openIn(app, sshd, dir.path);
  await app.page.locator('.fx-pane.is-remote').getByTitle('展开双栏（本地 + 远端）').click();
  const local = app.page.locator('.fx-pane.is-local');
  await expect(local.locator('.fx-path-text')).toHaveText(home);
  const localRow = (name: string) => local.locator('.fx-row', { has: app.page.locator('.fx-name-text', { hasText: name }) });

  await localRow('tree').hover();
  await expect(localRow('tree').locator('.fx-row-btn')).toHaveAttribute('title', '上传整个目录');
  await localRow('tree').locator('.fx-row-btn').click();
  await localRow('one.txt').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '上传到远端当前目录' }).click();
  await expect(xferRow(app, 'tree').locator('.fx-xfer-status')).toHaveText('完成', { timeout: 30_000 });
  await expect(xferRow(app, 'one.txt').locator('.fx-xfer-status')).toHaveText('完成');
  expect(treeHashes(join(dir.path, 'tree'))).toEqual(treeHashes(join(home, 'tree')));
  expect(sha256(join(dir.path, 'one.txt'))).toBe(sha256(join(home, 'one.txt')));
  expect(app.commands('sftp_upload_dir').map((c) => c.args.remote)).toEqual([`${dir.path}/tree`]);

  // going up and into folders of the local side
  await localRow('tree').dblclick();
  await expect(local.locator('.fx-path-text')).toHaveText(`${home}/tree`);
  await local.getByTitle('上一级').click();
  await expect(local.locator('.fx-path-text')).toHaveText(home);

  // a download through the save dialog into the folder the local pane shows lists it again
  await expect.poll(async () => (await remoteListing(app, id)).names).toContain('remote.bin');
  app.answerDialog(join(home, 'got.bin'));
  await remoteRow(app, 'remote.bin').dblclick();
  const save = await app.waitForCall('plugin:dialog|save');
  expect(save.args.options).toEqual({ title: '保存 \u2068remote.bin\u2069 到…', defaultPath: join(home, 'remote.bin') });
  await expect(localRow('got.bin')).toBeVisible();
  expect(sha256(join(home, 'got.bin'))).toBe(sha256(join(dir.path, 'remote.bin')));
  expect(await app.page.evaluate(() => localStorage.getItem('pelko.dlDir'))).toBe(home);
});

test('the save dialog proposes a server\'s disguised name without its reordering characters', async ({ app, sshd, host }) => {
  // shown as "invoice_exe.pdf" wherever the text is reordered: a program passed off as a PDF
  const name = 'invoice_\u202Efdp.exe';
  const remote = dir.file(name, 'MZ not a pdf');
  await openIn(app, sshd, dir.path);
  await expect(remoteRow(app, 'invoice_')).toBeVisible();
  const target = join(host.dir, 'saved.exe');
  app.answerDialog(target);
  await remoteRow(app, 'invoice_').dblclick();
  const save = await app.waitForCall('plugin:dialog|save');
  const { defaultPath } = save.args.options as { defaultPath: string };
  expect(defaultPath.slice(defaultPath.lastIndexOf('/') + 1)).toBe('invoice_fdp.exe');
  // the transfer itself reads the file under its own name
  await expect(xferRow(app, 'invoice_').locator('.fx-xfer-status')).toHaveText('完成', { timeout: 30_000 });
  expect(app.commands('sftp_download').map((c) => [c.args.remote, c.args.local])).toEqual([[remote, target]]);
  expect(sha256(target)).toBe(sha256(remote));
});

test('a failing save dialog starts no download; a cancelled one does nothing', async ({ app, sshd, host }) => {
  dir.file('a.txt', 'a');
  await openIn(app, sshd, dir.path);
  await expect(remoteRow(app, 'a.txt')).toBeVisible();
  app.answerDialog(null);
  await remoteRow(app, 'a.txt').dblclick();
  await app.waitForCall('plugin:dialog|save');
  app.refuse('plugin:dialog|save', 'dialog broke');
  await remoteRow(app, 'a.txt').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '下载到…' }).click();
  await expect(app.page.locator('.fx-alert')).toHaveText('无法打开保存对话框：dialog broke');
  expect(app.names('sftp_download')).toEqual([]);
  await expect(app.page.locator('.fx-xfer')).toHaveCount(0);
  expect(existsSync(join(host.dir, 'home', 'a.txt'))).toBe(false);
});

test('progress shows on the running row and cancel ends transfers both ways', async ({ app, sshd, host }) => {
  // Sparse files of 1 GiB: far too large to be copied before the cancel reaches them.
  truncateSync(dir.file('down.bin', ''), 1024 * MiB);
  mkdirSync(join(host.dir, 'pick'));
  const up = { 'up.bin': join(host.dir, 'pick', 'up.bin') };
  writeFileSync(up['up.bin'], '');
  truncateSync(up['up.bin'], 1024 * MiB);
  const id = await openIn(app, sshd, dir.path);
  await expect(remoteRow(app, 'down.bin')).toBeVisible();
  const release = holdFileServer(sshd.port);
  try {
    app.answerDialog(join(host.dir, 'down.bin'));
    await remoteRow(app, 'down.bin').hover();
    await remoteRow(app, 'down.bin').locator('.fx-row-btn').click();
    app.answerDialog(up['up.bin']);
    await app.page.locator('.fx-pane.is-remote').getByTitle('上传文件到当前目录').click();
    const down = xferRow(app, 'down.bin');
    const upRow = xferRow(app, 'up.bin');
    await expect(down.locator('.fx-xfer-status')).toHaveText('0%');
    await expect(upRow.locator('.fx-xfer-status')).toHaveText('0B');
    await expect(app.page.locator('.fx-xfer-count')).toHaveText('2 个进行中');

    // the download's command is under way (unanswered while the server is held)
    await expect.poll(() => app.commands('sftp_download').length).toBe(1);
    const downTask = String(app.commands('sftp_download')[0].args.task);
    // thousands of finished records under the running ones: a progress event changes its own row only
    await app.page.evaluate((sid) => {
      const f = (window as any).__files;
      const old = Array.from({ length: 3000 }, (_, i) => ({
        task: `old${i}`, name: `old-${i}.log`, dir: 'down', done: 1, total: 1, state: 'done', remote: '/r', local: '/l', sessionId: sid,
      }));
      f.setState({ transfers: [...f.getState().transfers, ...old] });
    }, id);
    await expect(app.page.locator('.fx-xfer-count')).toHaveText('2 个进行中');
    expect(await app.page.locator('.fx-xfer-row').count()).toBeLessThan(40);
    await app.page.evaluate(() => {
      const w = window as any;
      w.__touched = new Set<string>();
      w.__watch = new MutationObserver((records) =>
        records.forEach((r) => {
          const node = r.target instanceof Element ? r.target : r.target.parentElement;
          w.__touched.add(node?.closest('.fx-xfer-row')?.getAttribute('data-task') ?? 'outside a row');
        }),
      );
      w.__watch.observe(document.querySelector('.fx-xfer-list'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The list may still be settling from the records added above (its viewport measured
    // again once the header changed): watch from a moment in which nothing changes.
    await expect
      .poll(() =>
        app.page.evaluate(async () => {
          const w = window as any;
          w.__touched.clear();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return w.__touched.size;
        }),
      )
      .toBe(0);
    await app.emit('sftp_progress', { task: downTask, name: 'down.bin', dir: 'down', done: 512 * MiB, total: 1024 * MiB });
    await expect(down.locator('.fx-xfer-status')).toHaveText('50%');
    expect(await app.page.evaluate(() => [...(window as any).__touched])).toEqual([downTask]);
    await app.page.evaluate(() => (window as any).__watch.disconnect());
    await app.emit('sftp_progress', { task: 'unknown', name: 'x', dir: 'down', done: 1, total: 2 });

    await down.getByTitle('取消').click();
    await upRow.getByTitle('取消').click();
    await expect.poll(() => app.names('sftp_cancel').length).toBe(2);
    await expect(down.locator('.fx-xfer-status')).toHaveText('50%');
  } finally {
    release();
  }
  const down = xferRow(app, 'down.bin');
  await expect(down.locator('.fx-xfer-status')).toHaveText('已取消', { timeout: 30_000 });
  await expect(down).toHaveClass(/is-cancel/);
  await expect(xferRow(app, 'up.bin').locator('.fx-xfer-status')).toHaveText('已取消', { timeout: 30_000 });
  await expect(app.page.locator('.fx-xfer-count')).toHaveText('0 个进行中');
  await down.getByTitle('移除记录').click();
  await app.page.getByRole('button', { name: '清除已结束' }).click();
  await expect(app.page.locator('.fx-xfer')).toHaveCount(0);
  // the file server works on after the cancelled transfers
  await app.page.locator('.fx-pane.is-remote').getByTitle('刷新').click();
  await expect.poll(async () => (await remoteListing(app, id)).error).toBe('');
});

test.describe('at device scale 2', () => {
  test.use({ deviceScaleFactor: 2 });

  test('files and folders dropped on the remote pane upload into its folder; drops elsewhere do nothing', async ({ app, sshd, host }) => {
    const files = localFiles(join(host.dir, 'desk'), {
      'drop.bin': randomBytes(MiB + 3),
      'drop-dir/x.txt': Buffer.from('x'),
      'drop-dir/y/z.txt': Buffer.from('z'),
    });
    await openIn(app, sshd, dir.path);
    const box = (await app.page.locator('.fx-pane.is-remote').boundingBox())!;
    // positions come in physical pixels: read as page pixels, this one would lie outside the window
    const inside = { x: (box.x + box.width / 2) * 2, y: (box.y + box.height / 2) * 2 };
    const terminalBox = (await app.page.locator('.panes').boundingBox())!;
    const terminal = { x: terminalBox.x + terminalBox.width / 2, y: terminalBox.y + terminalBox.height / 2 };

    await app.emit('pelko://drag-enter', { paths: [files['drop.bin']], position: inside });
    await expect(app.page.locator('.fx-drop')).toHaveText(`松开上传到 ${dir.path}`);
    await app.emit('pelko://drag-over', { position: { x: terminal.x * 2, y: terminal.y * 2 } });
    await expect(app.page.locator('.fx-drop')).toHaveCount(0);
    await app.emit('pelko://drag-leave', {});

    await app.dropFiles([files['drop.bin']], { x: terminal.x * 2, y: terminal.y * 2 });
    await app.dropFiles([files['drop.bin'], join(host.dir, 'desk', 'drop-dir')], inside);
    await expect(app.page.locator('.fx-drop')).toHaveCount(0);
    await expect(app.page.locator('.fx-xfer-status')).toHaveText(['完成', '完成'], { timeout: 30_000 });
    expect(sha256(join(dir.path, 'drop.bin'))).toBe(sha256(files['drop.bin']));
    expect(treeHashes(join(dir.path, 'drop-dir'))).toEqual(treeHashes(join(host.dir, 'desk', 'drop-dir')));
    const uploads = app.commands('sftp_upload').map((c) => c.args.remote); // with sftp_upload_dir
    expect(uploads.sort()).toEqual([`${dir.path}/drop-dir`, `${dir.path}/drop.bin`]);
  });
});
