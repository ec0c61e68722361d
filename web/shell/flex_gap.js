// Some web views lay flex containers out without their gaps. Where that is so, the gaps are
// emulated with margins, in one style element "flex-gap-fallback" whose rules are added through
// the style sheet's own interface (the page's policy admits no inline style text).
function gapsSupported() {
  const probe = document.createElement('div');
  probe.style.cssText = 'display:flex;flex-direction:column;row-gap:1px;position:absolute;visibility:hidden';
  probe.append(document.createElement('div'), document.createElement('div'));
  document.body.append(probe);
  const supported = probe.scrollHeight === 1;
  probe.remove();
  return supported;
}

// The selector list split at the commas outside parentheses and brackets.
function splitSelectors(list) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out.filter(Boolean);
}

const isSet = (gap) => gap && gap !== 'normal' && gap !== '0px';

function rulesFor(rule) {
  const s = rule.style;
  if (s.display !== 'flex' && s.display !== 'inline-flex') return [];
  const row = s.rowGap;
  const column = s.columnGap;
  if (!isSet(row) && !isSet(column)) return [];
  const wraps = s.flexWrap === 'wrap' || s.flexWrap === 'wrap-reverse';
  const vertical = s.flexDirection === 'column' || s.flexDirection === 'column-reverse';
  const made = [];
  for (const selector of splitSelectors(rule.selectorText)) {
    if (wraps) {
      const parts = [];
      if (isSet(column)) parts.push(`margin-right:${column}`);
      if (isSet(row)) parts.push(`margin-bottom:${row}`);
      made.push(`${selector} > * { ${parts.join(';')} }`);
    } else if (vertical) {
      if (isSet(row)) made.push(`${selector} > * + * { margin-top:${row} }`);
    } else if (isSet(column)) {
      made.push(`${selector} > * + * { margin-left:${column} }`);
    }
  }
  return made;
}

function collect(rules, out) {
  for (const rule of rules) {
    if (rule instanceof CSSMediaRule) {
      const inner = [];
      collect(rule.cssRules, inner);
      if (inner.length) out.push(`@media ${rule.conditionText ?? rule.media.mediaText} { ${inner.join(' ')} }`);
    } else if (rule instanceof CSSStyleRule) {
      out.push(...rulesFor(rule));
    }
  }
}

export function applyFlexGapFallback() {
  if (gapsSupported()) return;
  const made = [];
  for (const sheet of document.styleSheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    collect(rules, made);
  }
  const style = document.createElement('style');
  style.id = 'flex-gap-fallback';
  document.head.append(style);
  for (const rule of made) {
    try {
      style.sheet.insertRule(rule, style.sheet.cssRules.length);
    } catch {
      // A rule the engine cannot read is left out.
    }
  }
  document.documentElement.classList.add('no-flex-gap');
}
