// A small picture of a theme: a strip in the panel colour and four lines of a terminal.
import type { Theme } from '../../terminal/themes';
import './appearance.css';

export function ThemePreview({ theme }: { theme: Theme }) {
  const { ui, term } = theme;
  const prompt = (
    <>
      <span style={{ color: term.green }}>user@prod</span>:<span style={{ color: term.blue }}>~</span>$
    </>
  );
  return (
    <div className="theme-preview" aria-hidden="true">
      <div className="tp-strip" style={{ background: ui.panel }}>
        {[term.red, term.green, term.blue].map((c, i) => (
          <div key={i} className="tp-strip-row">
            <span className="tp-dot" style={{ background: c }} />
            <span className="tp-bar" style={{ background: ui['line-strong'] }} />
          </div>
        ))}
      </div>
      <div className="tp-term" style={{ background: term.background, color: term.foreground }}>
        <div>{prompt} ls</div>
        <div>
          <span style={{ color: term.blue }}>docker</span> <span style={{ color: term.green }}>deploy.sh</span> notes.md
        </div>
        <div>
          <span style={{ color: term.red }}>error</span> <span style={{ color: term.yellow }}>warn</span>{' '}
          <span style={{ color: term.cyan }}>info</span> <span style={{ color: term.magenta }}>ok</span>
        </div>
        <div>
          {prompt} <span style={{ color: term.cursor }}>▍</span>
        </div>
      </div>
    </div>
  );
}
