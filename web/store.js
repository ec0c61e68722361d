// The page's side of the application store. `act(name, ...args)` runs a store action and
// answers its result (or throws with the sentence to show); `view(name, args)` asks C++ what a
// screen shows for what has been typed so far. `useRootView()` follows the root's view: the
// first answer, then every "store-changed" event, keeping the newest by its sequence number.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from './bridge.js';

export function act(name, ...args) {
  return invoke('store:' + name, args);
}

export function view(name, args = {}) {
  return invoke('store:view.' + name, args);
}

const rootTakers = new Set();

// Asks for the root's view again (after an action, in case an event was missed).
export function refreshRoot() {
  return view('root').then((v) => { for (const take of rootTakers) take(v); }, () => {});
}

export function useRootView() {
  const [root, setRoot] = useState(null);
  const seq = useRef(-1);
  useEffect(() => {
    const take = (v) => {
      if (v && typeof v.seq === 'number' && v.seq >= seq.current) {
        seq.current = v.seq;
        setRoot(v);
      }
    };
    rootTakers.add(take);
    const stop = listen('store-changed', take);
    refreshRoot();
    return () => {
      rootTakers.delete(take);
      stop();
    };
  }, []);
  return root;
}

// How long a failed view question waits before it is asked again: doubling from the first
// wait up to the longest, for as long as the question is the newest one.
export const VIEW_RETRY_FIRST_MS = 250;
export const VIEW_RETRY_LONGEST_MS = 2000;

// Asks for a view each time `args` change and keeps only the answer to the latest question, so
// a slow answer never replaces a newer one.
export function useView(name, args) {
  const [answer, setAnswer] = useState(null);
  const asked = useRef(0);
  const key = JSON.stringify(args);
  useEffect(() => {
    const mine = ++asked.current;
    let timer = null;
    // A question that fails while it is still the newest is asked again until it is answered:
    // given up on, the screen would go on showing what an older question was answered (a
    // button left disabled, a search that never shows its hits), however briefly the host was
    // too busy to answer. A view only reads, so asking again is always safe.
    const ask = (wait) => view(name, args).then((v) => { if (mine === asked.current) setAnswer(v); }, (e) => {
      if (mine !== asked.current) return;
      console.warn(`The ${name} view is asked again: ${e.message}`);
      timer = setTimeout(() => ask(Math.min(wait * 2, VIEW_RETRY_LONGEST_MS)), wait);
    });
    ask(VIEW_RETRY_FIRST_MS);
    return () => {
      // A question left behind (new args, or the screen closed) is not asked again.
      if (mine === asked.current) asked.current++;
      clearTimeout(timer);
    };
  }, [name, key]);
  return answer;
}

// Runs async steps one after another in the order they were asked for (keypad presses).
export function serial() {
  let last = Promise.resolve();
  return (step) => {
    last = last.then(step, step);
    return last;
  };
}
