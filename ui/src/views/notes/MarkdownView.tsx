// A note's text drawn from the parsed blocks: React elements only, never HTML from the text.
// Links open in the system browser; code blocks copy or paste into a terminal.
import type { KeyboardEvent, MouseEvent, ReactNode } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { parseMarkdown, type Block, type Inline } from '../../notes/markdown';
import { dialogActions } from '../../stores/dialogs';
import { writeClipboardText } from '../../terminal/clipboard';

/** Pastes a code block's text into the connected terminal, without running it. */
export type PasteTarget = ((text: string) => void) | null;

async function copy(text: string) {
  try {
    await writeClipboardText(text);
    dialogActions.toast(tr('Скопійовано'));
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}

function openLink(e: MouseEvent | KeyboardEvent, href: string) {
  e.preventDefault();
  if (/^mailto:/i.test(href)) void copy(href.replace(/^mailto:/i, ''));
  else void api.openUrl(href).catch(() => undefined);
}

function InlineNodes({ nodes }: { nodes: readonly Inline[] }): ReactNode {
  return nodes.map((n, i) => {
    switch (n.kind) {
      case 'text':
        return n.text;
      case 'code':
        return <code key={i}>{n.text}</code>;
      case 'bold':
        return (
          <strong key={i}>
            <InlineNodes nodes={n.children} />
          </strong>
        );
      case 'italic':
        return (
          <em key={i}>
            <InlineNodes nodes={n.children} />
          </em>
        );
      case 'link':
        return (
          // No href: the page itself never navigates to a note's address.
          <a
            key={i}
            role="link"
            tabIndex={0}
            title={n.href}
            onClick={(e) => openLink(e, n.href)}
            onKeyDown={(e) => e.key === 'Enter' && openLink(e, n.href)}
          >
            <InlineNodes nodes={n.children} />
          </a>
        );
    }
  });
}

function CodeBlock({ text, paste }: { text: string; paste: PasteTarget }) {
  return (
    <div className="md-code">
      <pre>{text}</pre>
      <div className="md-code-actions">
        {paste && (
          <button type="button" title={tr('Вставити в термінал (без виконання)')} onClick={() => paste(text.replace(/\n+$/, ''))}>
            {tr('У термінал')}
          </button>
        )}
        <button type="button" onClick={() => void copy(text)}>
          {tr('Копіювати')}
        </button>
      </div>
    </div>
  );
}

function BlockView({ block, paste }: { block: Block; paste: PasteTarget }) {
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level + 2}` as 'h3' | 'h4' | 'h5';
      return (
        <Tag className={`md-h md-h${block.level}`}>
          <InlineNodes nodes={block.content} />
        </Tag>
      );
    }
    case 'paragraph':
      return (
        <p>
          <InlineNodes nodes={block.content} />
        </p>
      );
    case 'quote':
      return (
        <blockquote>
          <InlineNodes nodes={block.content} />
        </blockquote>
      );
    case 'rule':
      return <hr />;
    case 'code':
      return <CodeBlock text={block.text} paste={paste} />;
    case 'list': {
      const tasks = block.items.some((it) => it.task !== null);
      const items = block.items.map((it, i) => (
        <li key={i} className={it.task === 'done' ? 'md-done' : undefined}>
          {it.task !== null && <input type="checkbox" checked={it.task === 'done'} readOnly disabled />}
          <InlineNodes nodes={it.content} />
        </li>
      ));
      if (block.ordered) return <ol>{items}</ol>;
      return <ul className={tasks ? 'md-tasks' : undefined}>{items}</ul>;
    }
  }
}

export function MarkdownView({ source, paste }: { source: string; paste: PasteTarget }) {
  return (
    <div className="md-view">
      {parseMarkdown(source).map((b, i) => (
        <BlockView key={i} block={b} paste={paste} />
      ))}
    </div>
  );
}
