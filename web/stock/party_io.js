// The store calls the party dialogs use, and saving an exported file: through the host's
// save_file in the installed program, as a browser download outside it; the sentence after it
// is C++'s ("view.savedMessage").
import { invoke } from '../bridge.js';
import { act, useView, view } from '../store.js';

export { act, useView, view };

function download(file) {
  const bytes = Uint8Array.from(atob(file.base64Content), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = file.fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function invokeFile(file) {
  let result;
  try {
    const saved = await invoke('save_file', { fileName: file.fileName, base64Content: file.base64Content, mimeType: file.mimeType });
    result = { ok: true, path: saved?.path ?? file.fileName, location: saved?.location ?? '' };
  } catch {
    try {
      download(file);
      result = { ok: true, path: file.fileName, location: 'your Downloads folder' };
    } catch (e) {
      result = { ok: false, error: e?.message ?? '' };
    }
  }
  return (await view('savedMessage', { result, what: file.what })).message;
}
