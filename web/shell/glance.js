// GlanceScreen: the back office's home. Every figure, text, chart point and enabled state comes
// from the `glance` action (its `screen`); the layout editor's moves from the editor view. The
// page keeps the card options, the tab, whether every attention item is shown, the layout being
// edited and the privacy switch (in local storage, so it survives a reload of the window).
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, serial, view } from '../store.js';
import { registerScreen } from './screens.js';

const PRIVATE_KEY = 'kestro.glance.private';

function storedPrivate() {
  try {
    return localStorage.getItem(PRIVATE_KEY) === '1';
  } catch {
    return false;
  }
}

function storePrivate(on) {
  try {
    localStorage.setItem(PRIVATE_KEY, on ? '1' : '0');
  } catch {
    // A refused write keeps the switch for this drawing only.
  }
}

function Picker({ picker, setOption }) {
  return html`<select class="glance-picker" aria-label="Period" value=${String(picker.value)}
      onChange=${(e) => {
        const raw = e.currentTarget.value;
        setOption(picker.option, typeof picker.value === 'number' ? Number(raw) : raw);
      }}>
    ${picker.options.map((o) => html`<option value=${String(o.value)} selected=${o.value === picker.value}>${o.label}</option>`)}
  </select>`;
}

// The registration watch: the months to today solid, the months at this pace dashed, and the
// threshold as its own line.
function WatchChart({ chart, guides, labels }) {
  return html`<svg class="glance-chart" viewBox=${`0 0 ${chart.width} ${chart.height}`} role="img" aria-label=${chart.description}>
    ${guides}
    <line x1=${chart.left} x2=${chart.right} y1=${chart.threshold.y} y2=${chart.threshold.y} class="threshold" />
    <text x=${chart.right} y=${chart.threshold.y - 3} text-anchor="end" class="axis">${chart.threshold.label}</text>
    <polyline points=${chart.line} class="line" fill="none" />
    ${chart.forecast ? html`<polyline points=${chart.forecast} class="line forecast" fill="none" />` : null}
    ${chart.last ? html`<circle cx=${chart.last.x} cy=${chart.last.y} r="3" class="last" />` : null}
    ${labels}
    ${chart.hovers.map((h) => html`<rect x=${h.x} y=${chart.top} width=${h.width} height=${chart.bottom - chart.top} fill="transparent"><title>${h.title}</title></rect>`)}
  </svg>`;
}

function Chart({ chart }) {
  if (chart.kind === 'ring') {
    return html`<div class="glance-ring"><svg viewBox="0 0 42 42" width="110" height="110" role="img" aria-label=${chart.centre + ' ' + chart.under}>
        <circle cx="21" cy="21" r="15.9155" fill="none" stroke="#e8eef0" stroke-width="6" />
        ${chart.arcs.map((a) => html`<circle cx="21" cy="21" r="15.9155" fill="none" stroke=${a.colour} stroke-width="6"
            stroke-dasharray=${a.dash} stroke-dashoffset=${a.offset} transform="rotate(-90 21 21)" />`)}
      </svg><span class="fig centre">${chart.centre}</span><span class="muted under">${chart.under}</span></div>`;
  }
  const guides = chart.guides.map((g) => html`
    <line x1=${chart.left} x2=${chart.right} y1=${g.y} y2=${g.y} class="guide" />
    ${g.label ? html`<text x=${chart.left - 4} y=${g.y + 3} text-anchor="end" class="axis">${g.label}</text>` : null}`);
  const labels = chart.labels.map((l) => html`<text x=${l.x} y=${chart.height - 4} text-anchor="middle" class="axis">${l.text}</text>`);
  if (chart.kind === 'watch') return html`<${WatchChart} chart=${chart} guides=${guides} labels=${labels} />`;
  if (chart.kind === 'line') {
    return html`<svg class="glance-chart" viewBox=${`0 0 ${chart.width} ${chart.height}`} role="img" aria-label=${chart.description}>
      ${guides}
      <polygon points=${chart.area} class="area" />
      <polyline points=${chart.line} class="line" fill="none" />
      ${chart.last ? html`<circle cx=${chart.last.x} cy=${chart.last.y} r="3" class="last" />` : null}
      ${labels}
      ${chart.hovers.map((h) => html`<rect x=${h.x} y=${chart.top} width=${h.width} height=${chart.bottom - chart.top} fill="transparent"><title>${h.title}</title></rect>`)}
    </svg>`;
  }
  return html`<svg class="glance-chart" viewBox=${`0 0 ${chart.width} ${chart.height}`} role="img" aria-label=${chart.description}>
    ${guides}
    ${chart.bars.map((b) => html`<rect x=${b.x} y=${b.y} width=${b.width} height=${b.height} class=${'bar ' + b.kind}><title>${b.title}</title></rect>`)}
    ${labels}
  </svg>
  <p class="legend"><span class="key in"></span> ${chart.legend[0]} <span class="key out"></span> ${chart.legend[1]}</p>`;
}

function Card({ card, setOption, openScreen }) {
  return html`<article class="glance-card" data-card=${card.id} aria-label=${card.title}>
    <header><h3>${card.title}</h3>
      ${card.picker ? html`<${Picker} picker=${card.picker} setOption=${setOption} />` : card.note ? html`<span class="muted">${card.note}</span>` : null}
    </header>
    ${card.value ? html`<p class="fig headline">${card.value}</p>` : null}
    ${card.caption ? html`<p class="muted">${card.caption}</p>` : null}
    ${card.fiscal ? html`<p>${card.fiscal.text}${card.fiscal.last ? html` <span class="muted">${card.fiscal.last}</span>` : null}
        ${card.fiscal.open ? html` <button type="button" class="link" onClick=${() => openScreen(card.fiscal.open.tab)}>${card.fiscal.open.label}</button>` : null}</p>` : null}
    ${card.meter ? html`<div class="glance-meter"><span class="fill" style=${{ width: card.meter.pct + '%' }}></span><span class="mark" style=${{ left: card.meter.mark + '%' }}></span></div>
        <p><span class="fig">${card.meter.text}</span>, <span class="fig">${card.meter.after}</span></p>` : null}
    ${card.bars.map((b) => html`<div class="glance-bar"><span class="label">${b.label}</span><span class="fig">${b.value}</span>
        <span class="track"><span class=${b.marked ? 'fill marked' : 'fill'} style=${{ width: b.pct + '%' }}></span></span>${b.detail ? html`<span class="muted">${b.detail}</span>` : null}</div>`)}
    ${card.compare ? html`<p class="compare">${card.compare.direction ? html`<span aria-hidden="true">${card.compare.direction === 'up' ? '▲' : '▼'}</span> ` : null}<span class="fig">${card.compare.text}</span></p>` : null}
    ${card.split ? html`<div class="glance-split">${card.split.map((s) => html`<span class="part" style=${{ width: s.pct + '%' }}></span>`)}</div>
        <p>${card.split.map((s) => html`<span class="split-label">${s.label} <span class="fig">${s.value}</span></span> `)}</p>` : null}
    ${card.empty ? html`<p class="muted">${card.empty}</p>` : null}
    ${card.chart ? html`<div class="fig-chart"><${Chart} chart=${card.chart} /></div>` : null}
    ${card.rowsHeading ? html`<h4>${card.rowsHeading}</h4>` : null}
    ${card.rows.length ? html`<dl class="glance-rows">${card.rows.map((r) => html`<div>
        <dt>${r.colour ? html`<span class="key" style=${{ background: r.colour }}></span> ` : null}${r.label}${r.tag ? html` <span class="tag warn">${r.tag}</span>` : null}
          ${r.detail ? html`<span class="muted"> ${r.detail}</span>` : null}</dt><dd class="fig">${r.value}</dd></div>`)}</dl>` : null}
    ${card.list.length ? html`<ul class="glance-list">${card.list.map((i) => html`<li>
        ${'date' in i ? html`<span class="when">${i.date ? html`<strong>${i.date.day}</strong> ${i.date.month}` : i.noDate}</span>` : null}
        <span class="what"><strong>${i.label}</strong> <span class="muted">${i.detail}</span></span>
        ${i.amount ? html`<span class="fig">${i.amount}</span>` : null}
        ${i.badge ? html`<span class=${'tag ' + i.state}>${i.badge}</span>` : null}</li>`)}</ul>` : null}
    ${card.paragraphs.map((p) => html`<p class="fig small">${p}</p>`)}
    <footer>${card.foot ? html`<span class="fig muted">${card.foot}</span>` : null}
      ${card.open ? html`<button type="button" class="link" onClick=${() => openScreen(card.open.tab)}>${card.open.label}</button>` : null}</footer>
  </article>`;
}

function Attention({ attention, showAll, setShowAll, openScreen }) {
  const items = showAll ? attention.items : attention.items.slice(0, attention.firstCount);
  return html`<section class="glance-attention" aria-label=${attention.heading}>
    <h2>${attention.heading}</h2>
    ${attention.empty ? html`<p class="muted">${attention.empty}</p>` : html`<ul>${items.map((i) => html`
      <li class=${'attention ' + i.severity} data-id=${i.id}>
        <span class="severity">${i.severityLabel}</span>
        <span class="what"><strong>${i.title}</strong><span class="fig">${i.detail}</span></span>
        ${i.open ? html`<button type="button" class="secondary" onClick=${() => openScreen(i.open.tab)}>${i.open.label}</button>`
          : i.elsewhere ? html`<span class="muted">${i.elsewhere}</span>` : null}
      </li>`)}</ul>`}
    ${attention.showAll ? html`<button type="button" class="link" onClick=${() => setShowAll(!showAll)}>${showAll ? attention.showFewer : attention.showAll}</button>` : null}
  </section>`;
}

function LayoutEditor({ editor, change, standard, cancel, save }) {
  return html`<section class="glance-editor" aria-label=${editor.heading}>
    <h2>${editor.heading}</h2><p class="muted">${editor.note}</p>
    <ul>${editor.rows.map((r) => html`<li>
      <label><input type="checkbox" checked=${r.shown} onChange=${() => change('toggle', r.id)} /> ${r.label}</label>
      <button type="button" class="secondary" aria-label=${r.upLabel} disabled=${!r.canUp} onClick=${() => change('up', r.id)}>Up</button>
      <button type="button" class="secondary" aria-label=${r.downLabel} disabled=${!r.canDown} onClick=${() => change('down', r.id)}>Down</button>
    </li>`)}</ul>
    <p class="actions"><button type="button" class="secondary" onClick=${standard}>${editor.standardLabel}</button>
      <button type="button" class="secondary" onClick=${cancel}>${editor.cancel}</button>
      <button type="button" class="primary" onClick=${save}>${editor.save}</button></p>
  </section>`;
}

function Setup({ setup, openScreen }) {
  return html`<section class="glance-setup">
    <div class="setup-head"><svg viewBox="0 0 42 42" width="72" height="72" role="img" aria-label=${setup.done + ' of ' + setup.total}>
        <circle cx="21" cy="21" r="15.9155" fill="none" stroke="#e8eef0" stroke-width="5" />
        <circle cx="21" cy="21" r="15.9155" fill="none" stroke="#0f6f80" stroke-width="5" stroke-dasharray=${setup.ringDash} transform="rotate(-90 21 21)" />
      </svg><div><h2>${setup.heading}</h2><p class="muted">${setup.text}</p></div></div>
    <ul>${setup.items.map((i) => html`<li class=${i.done ? 'done' : ''}>
      <span class="mark" aria-label=${i.mark}>${i.done ? '✓' : '○'}</span>
      <span class="what"><strong>${i.title}</strong> <span class="muted">${i.detail}</span></span>
      ${i.action ? html`<button type="button" class="secondary" onClick=${() => openScreen(i.action.tab)}>${i.action.label}</button>` : html`<span class="muted">${i.words}</span>`}
    </li>`)}</ul>
  </section>`;
}

export function GlanceScreen({ screen, openScreen, reportAttention, newSale }) {
  const [options, setOptions] = useState({});
  const [figures, setFigures] = useState(null);
  const [reading, setReading] = useState(false);
  const [failed, setFailed] = useState('');
  const [tab, setTab] = useState('overview');
  const [showAll, setShowAll] = useState(false);
  const [editor, setEditor] = useState(null);
  const [privacy, setPrivacy] = useState(storedPrivate);
  const asked = useRef(0);
  // The editor's latest answer, and its steps run one after another: a change applies to the
  // layout the change before it was answered, not to the one last drawn. Two quick clicks would
  // otherwise both start from the same layout and the later answer would undo the earlier
  // click; a save waits for the changes clicked before it.
  const editing = useRef(null);
  const editorStep = useRef(null);
  editorStep.current ??= serial();

  const read = async (opts) => {
    const mine = ++asked.current;
    setReading(true);
    setFailed('');
    try {
      const result = await act('glance', opts, { fromTill: Boolean(newSale) });
      if (mine !== asked.current) return;
      setFigures(result);
      reportAttention?.(result?.screen?.attentionCount ?? 0);
    } catch (e) {
      if (mine === asked.current) setFailed(e.message);
    } finally {
      if (mine === asked.current) setReading(false);
    }
  };
  useEffect(() => { read(options); }, [JSON.stringify(options)]);

  const setOption = (key, value) => setOptions({ ...options, [key]: value });
  const s = figures?.screen;
  if (!s) {
    return html`<div class="glance"><h1>${screen.heading}</h1>
      ${failed ? html`<p class="banner error" role="alert">${failed}</p>` : html`<p class="muted">Reading the books.</p>`}</div>`;
  }
  const showEditor = (e) => {
    editing.current = e;
    setEditor(e);
  };
  // `args(latest)` says what to ask of the editor view given its latest answer (null: nothing).
  const edit = (args) => editorStep.current(async () => {
    const asking = args(editing.current);
    if (!asking) return;
    try {
      showEditor(await view('glanceLayoutEditor', { offered: s.offered, ...asking }));
    } catch (e) {
      setFailed(e.message);
    }
  });
  const closeEditor = () => editorStep.current(() => showEditor(null));
  const saveLayout = () => editorStep.current(async () => {
    if (!editing.current) return;
    try {
      await act('saveGlanceLayout', editing.current.layout);
      showEditor(null);
      await read(options);
    } catch (e) {
      setFailed(e.message);
    }
  });
  const flip = () => {
    storePrivate(!privacy);
    setPrivacy(!privacy);
  };
  const visible = editor ? editor.visible : s.visible;
  const h = s.header;
  return html`<div class=${privacy ? 'glance private' : 'glance'}>
    <header class="glance-head">
      <div><h1>${h.greeting}</h1><p class="muted">${h.dateLine}</p></div>
      <div class="glance-tools">
        <label title=${h.privacyTitle}><input type="checkbox" role="switch" checked=${privacy} onChange=${flip} /> ${h.privacy}</label>
        ${tab === 'overview' ? html`<button type="button" class="secondary" aria-expanded=${Boolean(editor)}
            onClick=${() => (editor ? closeEditor() : edit(() => ({ layout: s.layout })))}>${h.customise}</button>` : null}
        <button type="button" class="secondary" disabled=${reading} onClick=${() => read(options)}>${reading ? h.reading : h.refresh}</button>
      </div>
    </header>
    ${failed ? html`<p class="banner error" role="alert">${failed}</p>` : null}
    ${s.tabs.length ? html`<div class="tabs" role="tablist">${s.tabs.map((t) => html`<button type="button" role="tab"
        aria-selected=${tab === t.id} onClick=${() => setTab(t.id)}>${t.label}</button>`)}</div>` : null}
    ${tab === 'setup' && s.setup ? html`<${Setup} setup=${s.setup} openScreen=${openScreen} />` : html`
      ${s.quick.actions.length ? html`<section class="glance-quick" aria-label=${s.quick.heading}><h2>${s.quick.heading}</h2>
        ${s.quick.actions.map((q) => html`<button type="button" class="secondary" onClick=${() => (q.newSale ? newSale?.() : openScreen(q.tab))}>${q.label}</button>`)}</section>` : null}
      <${Attention} attention=${s.attention} showAll=${showAll} setShowAll=${setShowAll} openScreen=${openScreen} />
      ${editor ? html`<${LayoutEditor} editor=${editor}
          change=${(op, card) => edit((latest) => latest && { layout: latest.layout, op, card })}
          standard=${() => edit((latest) => latest && { standard: true })}
          cancel=${closeEditor}
          save=${saveLayout} />` : null}
      <section class="glance-cards" aria-label=${s.cardsHeading}>
        <h2>${s.cardsHeading}</h2><p class="muted">${s.cardsNote}</p>
        <div class="grid">${visible.filter((id) => s.cards[id]).map((id) => html`<${Card} key=${id} card=${s.cards[id]} setOption=${setOption} openScreen=${openScreen} />`)}</div>
      </section>`}
  </div>`;
}

registerScreen('glance', GlanceScreen);
