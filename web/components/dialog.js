// A modal dialog: a dimmed backdrop and a panel. A click on the backdrop or Escape closes it.
import { useEffect, useRef } from 'preact/hooks';
import { html } from '../html.js';

let nextId = 1;

export function Dialog({ title, onClose, children, className = '' }) {
  const panel = useRef(null);
  const id = useRef('dialog-title-' + nextId++);
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose?.();
      }
    };
    document.addEventListener('keydown', onKey, true);
    const before = document.activeElement;
    if (panel.current && !panel.current.contains(document.activeElement)) {
      (panel.current.querySelector('[autofocus], input, button') ?? panel.current).focus();
    }
    return () => {
      document.removeEventListener('keydown', onKey, true);
      before?.focus?.();
    };
  }, [onClose]);
  return html`
    <div class="backdrop" onMouseDown=${(e) => { if (e.target === e.currentTarget) onClose?.(); }}>
      <section class=${'dialog ' + className} role="dialog" aria-modal="true" aria-labelledby=${id.current}
               ref=${panel} tabindex="-1">
        <h2 id=${id.current}>${title}</h2>
        ${children}
      </section>
    </div>`;
}
