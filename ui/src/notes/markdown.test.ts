import { describe, expect, it } from 'vitest';
import { noteMatches, parseInline, parseMarkdown, plainText, type Block } from './markdown';

const text = (t: string) => ({ kind: 'text' as const, text: t });

describe('blocks', () => {
  it.each<[string, Block[]]>([
    ['#### deep', [{ kind: 'heading', level: 3, content: [text('deep')] }]],
    ['## Title ##  ', [{ kind: 'heading', level: 2, content: [text('Title')] }]],
    ['#tag line', [{ kind: 'paragraph', content: [text('#tag line')] }]],
    ['one\r\n  two\rthree\n\nfour', [
      { kind: 'paragraph', content: [text('one two three')] },
      { kind: 'paragraph', content: [text('four')] },
    ]],
    ['* * *\n___', [{ kind: 'rule' }, { kind: 'rule' }]],
    ['> a\n>b\n  > c', [{ kind: 'quote', content: [text('a b c')] }]],
    ['```bash\nls -la\n\n~~~\n```\nafter', [
      { kind: 'code', language: 'bash', text: 'ls -la\n\n~~~' },
      { kind: 'paragraph', content: [text('after')] },
    ]],
    ['text\n~~~\nunterminated\n# not a heading\n- nor a list', [
      { kind: 'paragraph', content: [text('text')] },
      { kind: 'code', language: '', text: 'unterminated\n# not a heading\n- nor a list' },
    ]],
    ['- [x] done\n- [ ] open\n  continued\n* plain\n1. other kind', [
      { kind: 'list', ordered: false, items: [
        { content: [text('done')], task: 'done' },
        { content: [text('open continued')], task: 'open' },
        { content: [text('plain')], task: null },
      ] },
      { kind: 'list', ordered: true, items: [{ content: [text('other kind')], task: null }] },
    ]],
  ])('%j', (source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });
});

describe('inline', () => {
  it.each([
    ['`a*b*` **bold _it_**', [
      { kind: 'code', text: 'a*b*' }, text(' '),
      { kind: 'bold', children: [text('bold '), { kind: 'italic', children: [text('it')] }] },
    ]],
    ['snake_case_name and * not italic*', [text('snake_case_name and * not italic*')]],
    ['[docs](https://ex.am/p) [mail](MAILTO:a@b)', [
      { kind: 'link', href: 'https://ex.am/p', children: [text('docs')] }, text(' '),
      { kind: 'link', href: 'MAILTO:a@b', children: [text('mail')] },
    ]],
    ['[x](javascript:alert(1)) [y](/relative)', [text('[x](javascript:alert(1)) [y](/relative)')]],
    ['see https://ex.am/a_(b), «http://x.y/z».', [
      text('see '), { kind: 'link', href: 'https://ex.am/a_', children: [text('https://ex.am/a_')] },
      text('(b), «'), { kind: 'link', href: 'http://x.y/z', children: [text('http://x.y/z')] }, text('».'),
    ]],
    ['<b onclick="x">hi</b>', [text('<b onclick="x">hi</b>')]],
    ['[a] b [c](http://x.y)', [text('[a] b '), { kind: 'link', href: 'http://x.y', children: [text('c')] }]],
  ])('%j', (source, nodes) => {
    expect(parseInline(source)).toEqual(nodes);
  });
});

describe('search text', () => {
  const note = {
    title: 'Deploy',
    body: 'Steps:\n\n```\nkubectl rollout restart\n```\n---\n- [docs](https://wiki.example/secretpath)\n- https://bare.example/visible',
  };
  it('holds code, list items one per line, link texts but not bracketed addresses', () => {
    expect(plainText(note.body)).toBe('Steps:\nkubectl rollout restart\ndocs\nhttps://bare.example/visible');
    expect(noteMatches(note, '  ROLLOUT ')).toBe(true);
    expect(noteMatches(note, 'secretpath')).toBe(false);
    expect(noteMatches(note, 'visible')).toBe(true);
    expect(noteMatches(note, 'deploy')).toBe(true);
    expect(noteMatches(note, '')).toBe(true);
  });
});
