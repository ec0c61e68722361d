// A modal dialog: a dimmed backdrop and a panel. A click on the backdrop, Escape or the Close
// button in its corner closes it. A dialog whose own buttons already hold one named Close (or
// Done) passes `closeButton={false}`, so no dialog shows two. While `onClose` is null (busy)
// the corner button stays, disabled.
import { useEffect, useRef } from 'preact/hooks';
import { html } from '../html.js';

let nextId = 1;

export function Dialog({ title, onClose, children, className = '', closeButton = true }) {
  const panel = useRef(null);
  const id = useRef('dialog-title-' + nextId++);
  // Screens hand a new onClose each render; read through a ref, so a re-render (a view answer
  // arriving while someone types) never runs the focus moves below again and pulls the caret
  // out of the field being typed in.
  const closing = useRef(onClose);
  closing.current = onClose;
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        closing.current?.();
      }
    };
    document.addEventListener('keydown', onKey, true);
    const before = document.activeElement;
    if (panel.current && !panel.current.contains(document.activeElement)) {
      (panel.current.querySelector('[autofocus], input, button:not(.dialog-close)') ?? panel.current).focus();
    }
    return () => {
      document.removeEventListener('keydown', onKey, true);
      before?.focus?.();
    };
  }, []);
  return html`
    <div class="backdrop" onMouseDown=${(e) => { if (e.target === e.currentTarget) closing.current?.(); }}>
      <section class=${'dialog ' + className} role="dialog" aria-modal="true" aria-labelledby=${id.current}
               ref=${panel} tabindex="-1">
        ${closeButton ? html`<button type="button" class="dialog-close" aria-label="Close" title="Close" disabled=${!onClose}
                                     onClick=${() => closing.current?.()}>×</button>` : null}
        <h2 id=${id.current}>${title}</h2>
        ${children}
      </section>
    </div>`;
}
