// A saved workbook read back by openpyxl, as a spreadsheet program would open it.
import { execFileSync } from 'node:child_process';
import { PYTHON } from './till_harness.mjs';

// Each sheet's name and its rows' values, trailing blanks left off; a date cell reads as its day,
// "YYYY-MM-DD".
export function workbookRows(path) {
  const script = [
    'import json, sys, openpyxl',
    'wb = openpyxl.load_workbook(sys.argv[1])',
    'out = []',
    'for ws in wb.worksheets:',
    '    rows = []',
    '    for row in ws.iter_rows(values_only=True):',
    '        cells = [str(v)[:10] if hasattr(v, "isoformat") else v for v in row]',
    '        while cells and cells[-1] is None: cells.pop()',
    '        rows.append(cells)',
    '    out.append({"name": ws.title, "rows": rows})',
    'print(json.dumps(out))',
  ].join('\n');
  return JSON.parse(execFileSync(PYTHON, ['-c', script, path]).toString());
}
