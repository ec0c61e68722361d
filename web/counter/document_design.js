// DocumentDesignScreen: the business's document style (colour, typeface, terms) with a live
// preview on a sample invoice. Every check, warning, label and the preview itself come from the
// view ("design") for the choices as typed; "Save the design" sends the view's changes to
// saveBusiness.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function DocumentDesignScreen({ screen }) {
  const [typed, setTyped] = useState(null);
  const [message, setMessage] = useState('');
  const v = useView('screen', { id: 'design', args: typed ?? {} });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const choices = typed ?? { colour: v.colour, font: v.font, invoiceTerms: v.invoiceTerms, estimateTerms: v.estimateTerms };
  const change = (key, value) => {
    setMessage('');
    setTyped({ ...choices, [key]: value });
  };
  const save = async () => {
    if (v.saveRefusal) {
      setMessage(v.saveRefusal);
      return;
    }
    try {
      await act('saveBusiness', v.changes);
      setMessage(v.savedText);
      refreshRoot();
    } catch (e) {
      setMessage(e.message);
    }
  };
  return html`
    <h1>${screen.heading}</h1>
    <div class="design">
      <form class="design-fields" onSubmit=${(e) => { e.preventDefault(); save(); }}>
        <fieldset>
          <legend>${v.colourLabel}</legend>
          <input type="color" aria-label=${v.colourLabel} value=${v.pickerColour}
                 onInput=${(e) => change('colour', e.currentTarget.value)} />
          <input type="text" maxlength="7" placeholder=${v.colourPlaceholder} aria-label=${v.colourLabel + ' code'}
                 value=${choices.colour} onInput=${(e) => change('colour', e.currentTarget.value)} />
          <div class="swatches">
            ${v.swatches.map((s) => html`
              <button type="button" class="swatch" title=${s.label} aria-label=${s.label}
                      style=${'background:' + s.colour} onClick=${() => change('colour', s.colour)}></button>`)}
          </div>
          ${v.colourNote ? html`<p class="warning" role="status">${v.colourNote}</p>` : null}
        </fieldset>
        <label>${v.fontLabel}
          <select value=${v.font} onChange=${(e) => change('font', e.currentTarget.value)}>
            ${v.fonts.map((f) => html`<option value=${f.value}>${f.label}</option>`)}
          </select>
        </label>
        <label>${v.invoiceTermsLabel}
          <textarea rows="4" value=${choices.invoiceTerms} onInput=${(e) => change('invoiceTerms', e.currentTarget.value)}></textarea>
        </label>
        <p class="muted">${v.invoiceTermsHint}</p>
        <label>${v.estimateTermsLabel}
          <textarea rows="4" value=${choices.estimateTerms} onInput=${(e) => change('estimateTerms', e.currentTarget.value)}></textarea>
        </label>
        ${message ? html`<p role="status">${message}</p>` : null}
        <button type="submit">${v.saveLabel}</button>
      </form>
      <section class="design-preview" aria-label=${v.previewHeading}>
        <h2>${v.previewHeading}</h2>
        <p class="muted">${v.previewNote}</p>
        <div class="a4-frame"><iframe title=${v.previewHeading} srcdoc=${v.previewHtml}></iframe></div>
      </section>
    </div>`;
}

registerScreen('design', DocumentDesignScreen);
