// Prints the jobs C++ answers for kitchen slips and bills: each job's bytes go to the host's
// receipt printer (the station's own, or the till's); when that fails its HTML goes to the print
// dialog. The page only reports what happened; C++ turns the results into the sentence.
import { invoke } from '../bridge.js';
import { view } from '../store.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

export async function printJob(job) {
  try {
    await invoke('print_receipt', { bytes: job.bytes, openDrawer: false, target: job.target ?? null });
    return { station: job.station ?? '', printed: true, dialogFailed: false, error: '' };
  } catch (e) {
    const error = e?.message ?? '';
    try {
      await printHtmlPage(job.html, job.jobName);
      return { station: job.station ?? '', printed: false, dialogFailed: false, error };
    } catch {
      return { station: job.station ?? '', printed: false, dialogFailed: true, error };
    }
  }
}

// One station after another, so two slips never race for one printer. `as` is "again" for a
// reprint and "bare" where the sentence is shown without its leading "Sent. ".
export async function printSlips(jobs, as = '') {
  const results = [];
  for (const job of jobs ?? []) results.push(await printJob(job));
  const answer = await view('kitchenSlipOutcome', { results, as });
  return answer?.text ?? '';
}
