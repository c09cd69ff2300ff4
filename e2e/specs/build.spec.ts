import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect } from '@playwright/test';
import { REPO } from '../support/cmdhost';

const DIST = join(REPO, 'ui', 'dist');

test('the build emits exactly the five assets, with nothing inline in the document', () => {
  const assets = readdirSync(join(DIST, 'assets')).sort();
  expect(readdirSync(DIST).sort()).toEqual(['assets', 'index.html']);
  expect(assets).toHaveLength(4);
  const find = (re: RegExp) => assets.filter((a) => re.test(a));
  expect(find(/^index-[\w-]{8}\.js$/)).toHaveLength(1);
  expect(find(/^index-[\w-]{8}\.css$/)).toHaveLength(1);
  expect(find(/^react-[\w-]{8}\.js$/)).toHaveLength(1);
  expect(find(/^xterm-[\w-]{8}\.js$/)).toHaveLength(1);

  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  expect(html).toContain('<title>Marnet · Pelko</title>');
  expect(html).toMatch(/<html lang="zh-CN">/);
  expect(html).toContain('<div id="root"></div>');
  expect(html).toContain(`<script type="module" crossorigin src="/assets/${find(/^index-.*\.js$/)[0]}"></script>`);
  for (const chunk of [...find(/^react-/), ...find(/^xterm-/)]) {
    expect(html).toContain(`<link rel="modulepreload" crossorigin href="/assets/${chunk}">`);
  }
  expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${find(/\.css$/)[0]}">`);
  // no inline script, style block or style attribute
  expect(html.match(/<script\b[^>]*>([\s\S]*?)<\/script>/g)!.every((s) => /<script[^>]*src=[^>]*><\/script>/.test(s))).toBe(true);
  expect(html).not.toMatch(/<style\b|\sstyle=|\son\w+=/i);
});
