// ReceiptDialog: one receipt on screen, printed on the receipt printer or through the print
// dialog, and its A4 invoice. Everything shown and printed is the receipt document C++ built
// (`sale.receipt`): the receipt element, the page for the dialog, the printer bytes and target,
// the labels and the sentences. The page only moves them: the host's print_receipt for the
// bytes, the browser's print dialog for a page.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { Dialog } from '../components/dialog.js';

let styleNonce;
// The nonce under which the pages' policy admits a <style>, asked of the host once a run.
export function printStyleNonce() {
  styleNonce ??= invoke('print_style_nonce').catch(() => {
    styleNonce = undefined;
    return '';
  });
  return styleNonce;
}

// The paper as the print frame takes it. The frame inherits the pages' policy, which refuses
// inline style: the paper's own <style> elements (those of its head, which the program wrote)
// carry the nonce the policy admits. Nothing else of the paper is admitted: its scripts stay
// refused.
export function framedPaper(page, nonce) {
  const headEnd = page.search(/<\/head\s*>/i);
  if (!nonce || headEnd < 0) return page;
  return page.slice(0, headEnd).replace(/<style(?=[\s>])/gi, `<style nonce="${nonce}"`) + page.slice(headEnd);
}

// A style attribute of the paper is refused as it is parsed; it is applied through the style
// object instead, which the policy does not govern.
export function applyStyleAttributes(doc) {
  for (const el of doc?.querySelectorAll('[style]') ?? []) el.style.cssText = el.getAttribute('style');
}

// Prints a whole HTML page through the print dialog from an invisible frame, and resolves once
// the frame is gone (after printing, or 2 seconds after the print call).
export async function printHtmlPage(page, jobName) {
  const paper = framedPaper(page, await printStyleNonce());
  return new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.title = jobName;
    frame.setAttribute('aria-hidden', 'true');
    Object.assign(frame.style, {
      position: 'fixed', right: '0', bottom: '0', width: '210mm', height: '297mm', border: '0',
      visibility: 'hidden', pointerEvents: 'none',
    });
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      frame.remove();
      resolve(false);
    };
    frame.onload = () => {
      const w = frame.contentWindow;
      applyStyleAttributes(frame.contentDocument);
      w?.addEventListener('afterprint', finish);
      setTimeout(() => {
        try {
          w?.focus();
          w?.print();
        } catch {
          // A refused print leaves the frame to its timer.
        }
        setTimeout(finish, 2000);
      }, 60);
    };
    frame.srcdoc = paper;
    document.body.append(frame);
  });
}

export function ReceiptDialog({ sale, onClose }) {
  const receipt = sale?.receipt;
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  if (!receipt) return null;

  const print = async () => {
    setBusy(true);
    setMessage('');
    try {
      if (receipt.thermal) {
        try {
          await invoke('print_receipt', receipt.thermal);
          onClose?.();
          return;
        } catch (e) {
          await printHtmlPage(receipt.printPage, 'Receipt');
          setMessage(`${receipt.fellBackText} ${e.message ?? ''}`.trim());
          return;
        }
      }
      await printHtmlPage(receipt.printPage, 'Receipt');
    } catch (e) {
      setMessage(e?.message || receipt.printFailedText);
    } finally {
      setBusy(false);
    }
  };
  const printA4 = async () => {
    setMessage('');
    try {
      await printHtmlPage(receipt.a4.html, receipt.a4.jobName);
    } catch (e) {
      setMessage(e?.message || receipt.printFailedText);
    }
  };

  return html`
    <${Dialog} title=${receipt.title} onClose=${onClose} className="receipt-dialog">
      <div class="receipt-scroll" dangerouslySetInnerHTML=${{ __html: receipt.elementHtml }}></div>
      ${message ? html`<p class="error" role="alert">${message}</p>` : null}
      <div class="actions">
        <button type="button" onClick=${print} disabled=${busy}>${receipt.printLabel}</button>
        ${receipt.mayPrintA4 ? html`<button type="button" class="secondary" onClick=${printA4}>Print A4 invoice</button>` : null}
        <button type="button" class="secondary" onClick=${onClose}>${receipt.closeLabel}</button>
      </div>
    <//>`;
}
