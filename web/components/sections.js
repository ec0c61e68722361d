// Sections one screen's page module shows inside another's dialog, by the dialog's name: the
// module that draws a section registers it (`registerSection('productEditor', Component)`), and
// the dialog draws whatever is registered, so a page never imports a subsystem above its own.
// Each section asks C++ whether it is shown.
const sections = new Map();

export function registerSection(name, component) {
  if (!sections.has(name)) sections.set(name, []);
  const list = sections.get(name);
  if (!list.includes(component)) list.push(component);
}

export function sectionsFor(name) {
  return sections.get(name) ?? [];
}
