// BackupScreen: the download, the automatic backup, the database at rest, and the restore.
// Every text, the status, the passphrase hint and the check before switching on come from the
// view ("backup"); the backup itself is written, saved and read back in C++, never held by the
// page, which learns only the path the window's file chooser gave.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from './screens.js';

export function BackupScreen({ screen }) {
  const [encrypt, setEncrypt] = useState(true);
  const [passphrase, setPassphrase] = useState('');
  const [again, setAgain] = useState('');
  const [edited, setEdited] = useState(null);
  const [schedulePassphrase, setSchedulePassphrase] = useState('');
  const [path, setPath] = useState('');
  const [restorePassphrase, setRestorePassphrase] = useState('');
  const [askPassphrase, setAskPassphrase] = useState('');
  const [pending, setPending] = useState(null);
  const [second, setSecond] = useState(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const [failed, setFailed] = useState('');
  // A restore's refusal (a wrong passphrase, a file that is not a backup) is shown under the
  // restore's own fields, where the person is looking, not at the head of the page.
  const [restoreFailed, setRestoreFailed] = useState('');
  const restoreFailedAt = useRef(null);
  useEffect(() => { if (restoreFailed) restoreFailedAt.current?.scrollIntoView({ block: 'nearest' }); }, [restoreFailed]);
  const [rev, setRev] = useState(0);
  const [suggestions, setSuggestions] = useState([]);
  const [check, setCheck] = useState(null);
  const [atRest, setAtRest] = useState(null);
  const [typePath, setTypePath] = useState(false);
  useEffect(() => {
    invoke('backup_folder_suggestions').then(setSuggestions, () => setSuggestions([]));
    invoke('at_rest_status').then(setAtRest, () => setAtRest(null));
  }, []);
  const args = {
    passphrase, passphraseAgain: again, schedule: edited ?? undefined, schedulePassphrase: schedulePassphrase ? 'typed' : '',
    writable: check ? check.writable : undefined, atRest: atRest ?? undefined, rev,
  };
  const v = useView('screen', { id: 'backup', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const d = v.download, a = v.automatic, r = v.restore;
  const schedule = edited ?? a.schedule;
  const edit = (key, value) => {
    if (key === 'folder') setCheck(null);
    setEdited({ ...schedule, [key]: value });
  };
  const t = v.atRest;

  const run = async (fn) => {
    setDone('');
    setFailed('');
    setRestoreFailed('');
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      setFailed(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const download = () => run(async () => {
    const res = await act('exportBackup', { encrypt, passphrase, passphraseAgain: again });
    if (!res.ok) return setFailed(res.error);
    // Outside the installed application the browser saves the file C++ wrote.
    const file = res.save?.download;
    if (file?.base64) {
      const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
      link.download = file.fileName;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }
    setPassphrase('');
    setAgain('');
    setDone(res.message);
  });
  const save = (enabled) => run(async () => {
    // Asked afresh: the shown view may not yet have caught up with the last key typed.
    const problem = enabled ? (await view('screen', { id: 'backup', args })).automatic.problem : null;
    if (problem) return setFailed(problem);
    const res = await act('saveBackupSchedule', { ...schedule, enabled }, enabled && schedulePassphrase.trim() ? schedulePassphrase.trim() : null);
    if (!res.ok) return setFailed(res.error || a.notSaved);
    setSchedulePassphrase('');
    setEdited(null);
    setDone(enabled ? a.onText : a.offText);
  });
  const backUpNow = () => run(async () => {
    const res = await act('runScheduledBackup', true);
    if (res.ok && res.path) setDone(a.backedUpTo + res.path);
    else setFailed(res.error || a.didNotRun);
  });
  const checkFolder = () => run(async () => {
    try {
      setCheck(await invoke('backup_folder_check', { folder: schedule.folder }));
    } catch (e) {
      setCheck({ writable: false, detail: e.message });
    }
  });
  const atRestChange = (command, text) => run(async () => {
    setAtRest(await invoke(command));
    setDone(text);
  });
  const forget = () => { setPending(null); setSecond(null); setAskPassphrase(''); setRestorePassphrase(''); };
  const choose = () => run(async () => {
    const res = await invoke('choose_open_file', { title: r.chooserTitle, filterName: r.filterName, patterns: ['*.json', '*.JSON'] });
    if (!res.available) return setTypePath(true);
    if (!res.path) return;
    forget();
    setPath(res.path);
    await openPath(res.path, '');
  });
  const openPath = async (file, phrase) => {
    const res = await act('restoreBackup', { path: file, passphrase: phrase });
    if (res.needsPassphrase) return setAskPassphrase(res.prompt);
    if (!res.ok) return setRestoreFailed(res.error);
    // The field is cleared; the passphrase stays with the pending file for the restore itself.
    setRestorePassphrase('');
    setAskPassphrase('');
    setPending({ ...res, phrase });
  };
  const open = () => run(() => openPath(path, restorePassphrase).catch((e) => setRestoreFailed(e.message)));
  // `agreed`: the fiscal receipts the person said may go, as the second question counted them.
  const restore = (agreed) => run(async () => {
    const res = await act('restoreBackup', { path, passphrase: pending.phrase, confirm: true, removeFiscalReceipts: agreed });
    // More went since the question was asked: it is asked again with the new count.
    if (res.needsSecondConfirm) return setSecond(res);
    if (!res.ok) return setRestoreFailed(res.error);
    setPending(null);
    setSecond(null);
    setDone(res.message);
    setTimeout(() => window.location.reload(), 800);
  });
  const replace = () => (pending.second ? setSecond(pending.second) : restore(0));

  return html`
    <h1>${screen.heading}</h1>
    ${done ? html`<p role="status" class="good">${done}</p>` : null}
    ${failed ? html`<p role="alert" class="error">${failed}</p>` : null}

    <section>
      <h2>${d.heading}</h2>
      <p>${d.text}</p>
      <label><input type="checkbox" checked=${encrypt} onChange=${(e) => setEncrypt(e.currentTarget.checked)} /> ${d.encryptLabel}</label>
      ${encrypt ? html`
        <label>${d.passphraseLabel} <input type="password" placeholder=${d.placeholder} value=${passphrase}
               onInput=${(e) => setPassphrase(e.currentTarget.value)} /></label>
        <p class="muted">${d.hint}</p>
        <label>${d.againLabel} <input type="password" value=${again} onInput=${(e) => setAgain(e.currentTarget.value)} /></label>
        ${d.mismatch ? html`<p class="error">${d.mismatch}</p>` : null}
        <p><strong>${d.lostBold}</strong>${d.lostRest}</p>` : html`<p class="warning">${d.plainWarning}</p>`}
      <button type="button" disabled=${busy} onClick=${download}>${d.button}</button>
    </section>

    <section>
      <h2>${a.heading}</h2>
      <p class=${a.good ? 'good' : ''}><strong>${a.status.heading}</strong> ${a.status.detail}</p>
      ${a.status.warning ? html`<p class="warning">${a.status.warning}</p>` : null}
      <label>${a.folderLabel} <input type="text" placeholder=${a.folderPlaceholder} value=${schedule.folder}
             onInput=${(e) => edit('folder', e.currentTarget.value)} /></label>
      ${suggestions.length ? html`
        <p class="muted">${a.foundLabel} ${suggestions.map((folder) => html`
          <button type="button" class="secondary" disabled=${busy} onClick=${() => edit('folder', folder)}>${folder}</button>`)}</p>` : null}
      ${check?.detail ? html`<p class=${check.writable ? 'good' : 'warning'}>${check.detail}</p>` : null}
      <button type="button" class="secondary" disabled=${busy || !schedule.folder.trim()} onClick=${checkFolder}>${a.check}</button>
      <label>${a.frequencyLabel}
        <select value=${schedule.frequency} onChange=${(e) => edit('frequency', e.currentTarget.value)}>
          ${a.frequencies.map((f) => html`<option value=${f.value}>${f.label}</option>`)}
        </select></label>
      <label>${a.keepLabel} <input type="number" min="1" value=${schedule.keepCount}
             onInput=${(e) => edit('keepCount', e.currentTarget.value)} /></label>
      <p class="muted">${a.keepNote}</p>
      ${!a.schedule.enabled ? html`
        <label>${a.passphraseLabel} <input type="password" placeholder=${a.passphrasePlaceholder} value=${schedulePassphrase}
               onInput=${(e) => setSchedulePassphrase(e.currentTarget.value)} /></label>` : null}
      <p class="warning">${a.warning}</p>
      ${a.schedule.enabled ? html`
        <button type="button" disabled=${busy} onClick=${() => save(true)}>${a.save}</button>
        <button type="button" class="secondary" disabled=${busy} onClick=${backUpNow}>${a.now}</button>
        <button type="button" class="secondary" disabled=${busy} onClick=${() => save(false)}>${a.turnOff}</button>`
      : html`<button type="button" disabled=${busy} onClick=${() => save(true)}>${a.turnOn}</button>`}
    </section>

    ${t ? html`
      <section>
        <h2>${t.heading}</h2>
        <p class=${t.good ? 'good' : ''}><strong>${t.state}</strong> ${t.text}</p>
        ${t.detail ? html`<p class="muted">${t.detail}</p>` : null}
        ${t.whatToDo ? html`<p><strong>${t.whatToDo.label}</strong> ${t.whatToDo.text}</p>` : null}
        ${t.availableText ? html`<p>${t.availableText}</p>` : null}
        ${t.encrypt ? html`<button type="button" disabled=${busy} onClick=${() => atRestChange('at_rest_encrypt', t.encryptedText)}>${t.encrypt}</button>` : null}
        ${t.remove ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => atRestChange('at_rest_decrypt', t.removedText)}>${t.remove}</button>` : null}
        <p class="muted">${t.backupNote}</p>
        <p class="muted">${t.osNote}</p>
      </section>` : null}

    <section>
      <h2>${r.heading}</h2>
      <p>${r.textBefore}<strong>${r.textBold}</strong>${r.textAfter}</p>
      <button type="button" disabled=${busy} onClick=${choose}>${r.choose}</button>
      ${typePath ? html`
        <p class="muted">${r.noChooser}</p>
        <label>${r.pathLabel} <input type="text" value=${path} onInput=${(e) => { setPath(e.currentTarget.value); forget(); }} /></label>` : null}
      ${askPassphrase ? html`
        <p>${askPassphrase}</p>
        <input type="password" placeholder=${r.passphrasePlaceholder} value=${restorePassphrase}
               onInput=${(e) => setRestorePassphrase(e.currentTarget.value)} />` : null}
      ${typePath || askPassphrase ? html`
        <button type="button" disabled=${busy || !path || (askPassphrase && !restorePassphrase)} onClick=${open}>${r.button}</button>` : null}
      ${pending && !second ? html`
        <p>${pending.text}</p>
        <button type="button" class="secondary" disabled=${busy} onClick=${forget}>${r.cancel}</button>
        <button type="button" class="danger" disabled=${busy} onClick=${replace}>${r.replace}</button>` : null}
      ${pending && second ? html`
        <p class="warning" role="alert">${second.question}</p>
        <button type="button" class="secondary" disabled=${busy} onClick=${forget}>${second.cancel}</button>
        <button type="button" class="danger" disabled=${busy} onClick=${() => restore(second.removeFiscalReceipts)}>${second.confirmButton}</button>` : null}
      ${restoreFailed ? html`<p role="alert" class="error restore-failed" ref=${restoreFailedAt}>${restoreFailed}</p>` : null}
    </section>`;
}

registerScreen('backup', BackupScreen);
