import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { isolatedText, Shown, visibleText } from './shownText';

describe('visibleText', () => {
  it.each([
    ['a newline cannot start a new row', 'a\nb.txt', 'a⟨U+000A⟩b.txt'],
    ['a carriage return shows', 'name\r', 'name⟨U+000D⟩'],
    ['tab, escape and NUL', '\t\x1b[31m\x00', '⟨U+0009⟩⟨U+001B⟩[31m⟨U+0000⟩'],
    ['DEL', 'x\x7f', 'x⟨U+007F⟩'],
    ['a right-to-left override cannot reverse the name', '\u202etxt.exe', '⟨U+202E⟩txt.exe'],
    ['isolates and marks inside a name', '\u2066a\u2069\u200f', '⟨U+2066⟩a⟨U+2069⟩⟨U+200F⟩'],
    ['a C1 control and the line separator', 'a\u0085b\u2028c', 'a⟨U+0085⟩b⟨U+2028⟩c'],
    ['ordinary names stay as they are', '中文 名字 (1).tar.gz', '中文 名字 (1).tar.gz'],
    ['right-to-left letters are kept', 'ملف.txt', 'ملف.txt'],
  ])('%s', (_name, input, want) => {
    expect(visibleText(input)).toBe(want);
  });
});

it('isolatedText wraps the visible text in one isolate', () => {
  expect(isolatedText('a\u2069\nb')).toBe('\u2068a⟨U+2069⟩⟨U+000A⟩b\u2069');
});

it('Shown puts the visible text in its own isolating element', () => {
  expect(renderToStaticMarkup(<Shown text={'\u202eevil\n'} />)).toBe('<bdi>⟨U+202E⟩evil⟨U+000A⟩</bdi>');
});
