// BackOffice: the frame of every management screen. What is listed, counted, offered and
// explained is the view's ("view.backOffice"); the page keeps only the current screen, the open
// groups (also in local storage), whether the narrow menu is open, and the search as typed.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { DeskBanners } from '../desk/desk_problem.js';
import { screenModule } from './screens.js';
import { Icon } from '../components/icons.js';
import { CreditNoteApprovals } from '../counter/credit_note_approvals.js';

const OPEN_GROUPS_KEY = 'kestro.admin.openGroups';

function storedOpenGroups() {
  try {
    const value = JSON.parse(localStorage.getItem(OPEN_GROUPS_KEY));
    return Array.isArray(value) ? value.filter((g) => typeof g === 'string') : null;
  } catch {
    return null;
  }
}

function storeOpenGroups(groups) {
  try {
    localStorage.setItem(OPEN_GROUPS_KEY, JSON.stringify([...groups]));
  } catch {
    // A full or refused storage keeps the groups for this drawing only.
  }
}

function isTextField(el) {
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement ||
    el?.isContentEditable;
}

function ScreenSearch({ header, search, query, setQuery, open }) {
  const box = useRef(null);
  const wrap = useRef(null);
  const [listOpen, setListOpen] = useState(false);
  // Taken on as the search is drawn, not after the browser's next paint: a '/' pressed as soon
  // as the back office shows would otherwise find no one listening and be lost, and the text
  // typed after it with it.
  useLayoutEffect(() => {
    const onKey = (e) => {
      if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        box.current?.focus();
      } else if (e.key === '/' && !isTextField(document.activeElement)) {
        e.preventDefault();
        box.current?.focus();
      }
    };
    const onDown = (e) => { if (!wrap.current?.contains(e.target)) setListOpen(false); };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, []);
  const choose = (id) => {
    setQuery('');
    setListOpen(false);
    open(id);
  };
  const showList = listOpen && search && search.query !== '';
  return html`
    <div class="search" ref=${wrap}>
      <input ref=${box} type="search" placeholder=${header.searchPlaceholder} aria-label=${header.searchPlaceholder}
             value=${query}
             onInput=${(e) => { setQuery(e.currentTarget.value); setListOpen(true); }}
             onFocus=${() => setListOpen(true)}
             onKeyDown=${(e) => {
               if (e.key === 'Enter') {
                 e.preventDefault();
                 // What the search finds for the text as it is now, not as at the last drawing.
                 view('screenSearch', { query: e.currentTarget.value }).then((found) => {
                   if (found.enterOpens) choose(found.enterOpens);
                 }, () => {});
               }
               if (e.key === 'Escape') { setQuery(''); setListOpen(false); e.currentTarget.blur(); }
             }} />
      <kbd class="hint">${header.searchHint}</kbd>
      ${showList ? html`
        <div class="search-results" role="listbox">
          ${search.screens.length ? html`<p class="results-head">Screens</p>` : null}
          ${search.screens.map((s) => html`<button type="button" role="option" onClick=${() => choose(s.id)}>
              <span>${s.label}</span><span class="muted">${s.group}</span></button>`)}
          ${search.products.length ? html`<p class="results-head">Products</p>` : null}
          ${search.products.map((p) => html`<button type="button" role="option" onClick=${() => choose('products')}>
              <span>${p.name}</span><span class="muted">${p.detail}</span></button>`)}
          ${search.empty ? html`<p class="muted">${search.empty}</p>` : null}
        </div>` : null}
    </div>`;
}

function NewMenu({ items, label, open, newSale }) {
  const [shown, setShown] = useState(false);
  const wrap = useRef(null);
  useEffect(() => {
    if (!shown) return undefined;
    const onDown = (e) => { if (!wrap.current?.contains(e.target)) setShown(false); };
    const onKey = (e) => { if (e.key === 'Escape') setShown(false); };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [shown]);
  if (!items.length) return null;
  return html`
    <div class="new-menu" ref=${wrap}>
      <button type="button" class="primary" aria-haspopup="menu" aria-expanded=${shown} onClick=${() => setShown(!shown)}>${label}</button>
      ${shown ? html`<div class="menu" role="menu">
        ${items.map((i) => html`<button type="button" role="menuitem"
            onClick=${() => { setShown(false); if (i.newSale) newSale(); else open(i.screen); }}>${i.label}</button>`)}
      </div>` : null}
    </div>`;
}

function LockoutBanner() {
  const [alert, setAlert] = useState(null);
  useEffect(() => { view('lockoutAlert').then(setAlert, () => setAlert(null)); }, []);
  if (!alert) return null;
  const dismiss = async () => {
    try {
      await act('dismissDeskLockoutNotices');
    } finally {
      setAlert(null);
    }
  };
  return html`<div class="banner warn" role="alert">
    <p><strong>${alert.lead}</strong> ${alert.text} ${alert.advice}</p>
    <button type="button" class="secondary" onClick=${dismiss}>${alert.dismiss}</button>
  </div>`;
}

// At a desk a screen's records come from the counter; when it cannot answer for this screen, its
// sentence stands in the screen's place.
function DeskRefusal({ id }) {
  const v = useView('screen', { id, args: {} });
  return v?.deskRefusal ? html`<p class="banner warn" role="alert">${v.deskRefusal}</p>` : null;
}

function Content({ content, openScreen, reportAttention, newSale }) {
  const Module = screenModule(content.id);
  return html`
    <section class="content" aria-label=${content.heading}>
      ${content.trail ? html`<p class="trail">${content.trail.group} <span aria-hidden="true">/</span> ${content.trail.label}</p>` : null}
      ${content.readAtCounter ? html`<${DeskRefusal} id=${content.id} />` : null}
      ${Module && (content.kind === 'screen' || content.kind === 'glance')
        ? html`<${Module} screen=${content} openScreen=${openScreen} reportAttention=${reportAttention} newSale=${newSale} />`
        : html`<h1>${content.heading}</h1>${content.text ? html`<p>${content.text}</p>` : null}`}
    </section>`;
}

export function BackOffice({ onClose }) {
  const fromTill = Boolean(onClose);
  const [screen, setScreen] = useState('');
  const [attention, setAttention] = useState(null);
  const [query, setQuery] = useState('');
  const [menuOpen, setMenuOpen] = useState(false);
  const [openGroups, setOpenGroups] = useState(null);
  const v = useView('backOffice', { screen, fromTill, attention, query });
  const nav = useRef(null);

  useEffect(() => {
    if (!v) return;
    setOpenGroups((groups) => {
      // At first drawing: the stored set, else the first screen's group; afterwards each screen
      // opened adds its group (without storing it).
      if (groups === null) return new Set(storedOpenGroups() ?? v.defaultOpenGroups);
      const next = new Set(groups);
      if (v.currentGroup) next.add(v.currentGroup);
      return next;
    });
    nav.current?.querySelector('[aria-current="page"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [v?.currentScreen]);

  if (!v || !openGroups) return html`<main class="back-office" aria-busy="true"></main>`;

  const open = (id) => {
    setScreen(id);
    setMenuOpen(false);
    setQuery('');
  };
  const toggle = (id) => {
    const next = new Set(openGroups);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setOpenGroups(next);
    storeOpenGroups(next);
  };
  const bottom = async () => {
    if (v.bottomActionKind === 'backToTill') {
      onClose();
      return;
    }
    await act('logout');
    await refreshRoot();
  };
  const h = v.header;
  return html`
    <div class=${menuOpen ? 'back-office menu-open' : 'back-office'}>
      <header class="bo-header">
        <button type="button" class="icon menu-button" aria-label=${h.openMenu} title=${h.openMenu} onClick=${() => setMenuOpen(true)}><${Icon} name="menu" /></button>
        <div class="bo-title"><strong>${h.title}</strong><span class="muted">${h.place}</span></div>
        <${ScreenSearch} header=${h} search=${v.search} query=${query} setQuery=${setQuery} open=${open} />
        <${NewMenu} items=${v.newMenu} label=${v.newLabel} open=${open} newSale=${() => onClose?.()} />
        ${h.bell ? html`<button type="button" class="icon bell" aria-label=${h.bell.label} title=${h.bell.label}
            onClick=${() => open(v.glance.id)}><${Icon} name="bell" size=${22} />${h.bell.badge !== null ? html`<span class="count">${h.bell.badge}</span>` : null}</button>` : null}
        ${h.person ? html`<div class="who"><span class="badge small">${h.person.initials}</span>
            <span><strong>${h.person.name}</strong><span class="muted">${h.person.role}</span></span></div>` : null}
      </header>
      <div class="bo-body">
        ${menuOpen ? html`<div class="nav-backdrop" onClick=${() => setMenuOpen(false)}></div>` : null}
        <nav class="bo-nav" ref=${nav} aria-label="Back office">
          <button type="button" class="icon close-menu" aria-label=${h.closeMenu} title=${h.closeMenu} onClick=${() => setMenuOpen(false)}><${Icon} name="close" /></button>
          ${v.glance ? html`<button type="button" class="nav-entry home" aria-current=${v.glance.current ? 'page' : undefined}
              onClick=${() => open(v.glance.id)}>${v.glance.label}${v.glance.count !== null ? html` <span class="count">${v.glance.count}</span>` : null}</button>` : null}
          ${v.groups.map((g) => html`
            <div class="nav-group">
              <button type="button" class="group-head" aria-expanded=${openGroups.has(g.id)} onClick=${() => toggle(g.id)}>
                <${Icon} name=${g.icon} /> ${g.label} <span class="count">${g.count}</span>
              </button>
              ${openGroups.has(g.id) ? g.entries.map((e) => html`
                <button type="button" class="nav-entry" aria-current=${e.current ? 'page' : undefined} onClick=${() => open(e.id)}>${e.label}</button>`) : null}
            </div>`)}
          <div class="nav-foot">
            <button type="button" class="secondary" onClick=${bottom}>${v.bottomAction}</button>
            <p class="muted">${v.foot}</p>
          </div>
        </nav>
        <div class="bo-main">
          <${CreditNoteApprovals} />
          <${LockoutBanner} />
          <${DeskBanners} />
          <${Content} key=${v.content.id} content=${v.content} openScreen=${open} reportAttention=${setAttention}
                      newSale=${fromTill ? () => onClose() : null} />
        </div>
      </div>
    </div>`;
}
