// Outside the installed program the browser saves a file the host would have saved: the bytes
// an action answers (base64, with their name and type) become a download.
export function download(file) {
  if (!file || typeof file.base64 !== 'string' || !file.base64) return;
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  link.download = file.fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
