// listenForScanner: a barcode scanner types its code as a burst of keys ended by Enter. Each key
// is timed by its event's own time stamp, when the machine took the key, and not by when this
// page got round to it: a busy machine runs the handler late, and timing that would cut a burst
// in two. A gap longer than `gapMs` starts a new burst. Keys typed into the focused search field
// are collected too. Enter hands `onCode(code, typed)` the burst (empty when shorter than
// `minLength`) and, when Enter was pressed in the field `field()` gives, that field's text; C++
// decides what they are. An Enter with neither is left alone. `settings()` gives
// {gapMs, minLength} from the till's view; none: not yet. Answers the function that stops
// listening.
export function listenForScanner({ settings, isActive, field, onCode }) {
  let code = '';
  let last = -Infinity;
  const onKey = (e) => {
    const timing = settings();
    if (!timing || !isActive()) return;
    const { gapMs, minLength } = timing;
    if (e.timeStamp - last > gapMs) code = '';
    last = e.timeStamp;
    if (e.key === 'Enter') {
      const box = field();
      const typed = box && e.target === box ? box.value : '';
      const burst = code.length >= minLength ? code : '';
      code = '';
      if (!burst && !typed.trim()) return;
      e.preventDefault();
      onCode(burst, typed);
      return;
    }
    if (e.key.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
    code += e.key;
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
