// The page modules of the management screens, by registry id. Each screen's module registers
// itself here (`registerScreen('products', ProductsScreen)`); the back office draws a screen
// without a module as its heading alone. A module receives {screen, openScreen, reportAttention,
// newSale}: `screen` is the content record of the view (id, heading, trail), and its own view
// comes from `view('screen', {id, args})`.
const modules = new Map();

export function registerScreen(id, component) {
  modules.set(id, component);
}

export function screenModule(id) {
  return modules.get(id) ?? null;
}
