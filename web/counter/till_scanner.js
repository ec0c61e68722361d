// listenForScanner: a barcode scanner types its code as a burst of keys ended by Enter. Every
// key press on the window is timed; a gap longer than `gapMs` starts a new burst, and Enter
// after at least `minLength` collected characters hands the burst to `onCode` (the till looks
// it up in C++). `settings()` gives {gapMs, minLength} from the till's view; none: not yet. Keys typed into the focused search field are collected too, so a burst into
// it is taken whole. Answers the function that stops listening.
export function listenForScanner({ settings, isActive, onCode }) {
  let code = '';
  let last = 0;
  const onKey = (e) => {
    const timing = settings();
    if (!timing || !isActive()) return;
    const { gapMs, minLength } = timing;
    const now = performance.now();
    if (now - last > gapMs) code = '';
    last = now;
    if (e.key === 'Enter') {
      if (code.length >= minLength) {
        e.preventDefault();
        onCode(code);
      }
      code = '';
      return;
    }
    if (e.key.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
    code += e.key;
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
