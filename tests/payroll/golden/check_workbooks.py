"""Reads the kept TaRMS and NSSA workbooks back as a spreadsheet program would.

With openpyxl (Debian's python3-openpyxl): sheet names, every heading exactly, column widths,
number formats, the sheet's range, merged cells and dates; names are text and amounts numbers.
With --libreoffice: LibreOffice headless opens each file and converts it, which fails on a
broken workbook.

    /usr/bin/python3 check_workbooks.py GOLDEN_DIR [--libreoffice]
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

UPLOAD = "TaRMS employee upload 2026-04-16.xlsx"
FDS = "TaRMS earnings 2026-03 FDS.xlsx"
NON_FDS = "TaRMS earnings 2026-03 Non-FDS.xlsx"
P4A = "NSSA P4A 2026-03.xlsx"

EMPLOYEE_COLUMNS = ["\nPersonal ID of Employee", "First Name", "Middle Name", "Last Name", "Birth Date",
                    "Employed From date", "Employed To date", "Position"]
EARNINGS_COLUMNS = [
    "TIN", "ID/Passport Number", "Employee Name", "Currency",
    "Current Salary, wages, fees, Commissions etc (regular earnings) USD",
    "Current Salary, wages, fees, Commissions etc (regular earnings) ZWG",
    "Other Exemptions on Current Salary, Wages, Fees, Commissions Etc (Regular Earnings) USD",
    "Other Exemptions on Current Salary, Wages, Fees, Commissions Etc (Regular Earnings) ZWG",
    "Current Overtime USD", "Current Overtime ZWG", "Current Bonus USD", "Current Bonus ZWG",
    "Current Irregular Commission USD", "Current Irregular Commission\t ZWG\n ",
    "Current Other Irregular earnings USD", "Current Other Irregular earnings ZWG\n",
    "Current Severance pay, gratuity or similar benefit,  on  retrenchment (with exemption) USD",
    "Current Severance pay, gratuity or similar benefit,  on  retrenchment (with exemption)  ZWG",
    "Current Gratuity without exemption  USD", "Current Gratuity without exemption ZWG",
    "Current Housing Benefit USD", "Current Housing Benefit ZWG", "Current Vehicle Benefit USD",
    "Current Vehicle Benefit ZWG", "Current Education Benefit USD", "Current Education Benefit ZWG\n",
    "Current Other Benefits USD", "Current Other Benefits ZWG", "Current Non-Taxable Earnings USD",
    "Current Non-taxable earnings ZWG", "Current Pension Contributions USD", "Current Pension Contributions ZWG",
    "Current NSSA Contributions USD", "Current NSSA Contributions ZWG",
    "Current Retirement Annuity Fund Contributions USD", "Current Retirement Annuity Fund Contributions ZWG",
    "Current NEC/Subscriptions USD", "Current NEC/Subscriptions ZWG", "Current Other Deductions USD\n",
    "Current Other Deductions ZWG", "Current Medical Aid Contributions  USD",
    "Current Medical Aid Contributions  ZWG", "Current Medical Expenses USD", "Current Medical Expenses  ZWG",
    "Current Blind persons credit\tUSD\n", "Current Blind persons credit\tZWG",
    "Current Disabled persons credit USD", "Current Disabled persons credit  ZWG",
    "Current Elderly person credit\tUSD", "Current Elderly person credit\tZWG\n",
    "Cumulative Bonus (from last tax period) USD\n", "Cumulative Bonus (from last tax period) ZWG",
]


def skip(sentence):
    """A tool this check needs is missing: under CI (CI=true) that fails the check; elsewhere it
    is skipped (exit 77), its sentence kept for the summary ./kestro test prints."""
    print(sentence)
    if os.environ.get("CI") == "true":
        sys.exit(1)
    notes = os.environ.get("KESTRO_SKIPPED_AT_RUN")
    if notes:
        with open(notes, "a", encoding="utf-8") as f:
            f.write(sentence + "\n")
    sys.exit(77)


def near(width, expected):
    # The writer stores a width in characters with the program's padding added (under one character).
    return width is not None and expected <= width < expected + 1


def widths_of(ws, letters):
    return [ws.column_dimensions[c].width for c in letters]


def column_letters(n):
    from openpyxl.utils import get_column_letter
    return [get_column_letter(i) for i in range(1, n + 1)]


def check_upload(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Sheet1"], wb.sheetnames
    ws = wb["Sheet1"]
    assert [c.value for c in ws[1]] == EMPLOYEE_COLUMNS, [c.value for c in ws[1]]
    for width, expected in zip(widths_of(ws, "ABCDEFGH"), [22, 16, 16, 16, 14, 18, 16, 20]):
        assert near(width, expected), (width, expected)
    rows = {r[1].value: r for r in ws.iter_rows(min_row=2)}
    for row in ws.iter_rows(min_row=2):
        for cell in row[:2] + row[3:4] + row[7:]:
            assert cell.data_type == "s" and isinstance(cell.value, str), (cell.coordinate, cell.value)
        assert row[2].value is None or isinstance(row[2].value, str), "a middle name is text or empty"
        for cell in row[4:6]:
            assert isinstance(cell.value, datetime.datetime) and cell.value.hour == 12, (cell.coordinate, cell.value)
            assert cell.number_format == "yyyy/mm/dd;@", cell.number_format
    formula = rows["=1+1"]
    assert formula[0].value == "63-1234567X12"
    assert formula[3].value == '=HYPERLINK("http://example.invalid")' and formula[3].data_type == "s"
    assert formula[4].value == datetime.datetime(1988, 7, 14, 12, 0)
    assert formula[6].value is None, "an empty leaving date is an empty cell"
    assert formula[6].number_format == "@"
    obrien = rows["Patrick"]
    assert obrien[3].value == "O'Brien" and obrien[0].value == "AB123"
    assert obrien[6].value == datetime.datetime(2026, 4, 10, 12, 0)
    assert rows["<b>Moyo"][2].value == "&" and rows["<b>Moyo"][3].value == "Sons</b>"
    assert rows["Tariro"][7].value == "Till\tcashier\nnights", repr(rows["Tariro"][7].value)
    assert rows["Chipo"][3].value == "Dubé"
    assert rows["Farai"][2].value == "\U0001F600"
    assert len(rows["Nyasha"][3].value) == 32767
    assert len(rows) == 7


def check_earnings(path, names):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Sheet0"], wb.sheetnames
    ws = wb["Sheet0"]
    assert [c.value for c in ws[1]] == EARNINGS_COLUMNS
    letters = column_letters(52)
    for i, width in enumerate(widths_of(ws, letters)):
        assert near(width, 18 if i < 4 else 14), (letters[i], width)
    seen = []
    for row in ws.iter_rows(min_row=2):
        assert len(row) == 52
        for cell in row[:4]:
            assert cell.data_type == "s" and isinstance(cell.value, str), (cell.coordinate, cell.value)
        for cell in row[4:]:
            if cell.value is None:
                continue
            assert isinstance(cell.value, (int, float)) and not isinstance(cell.value, bool), (cell.coordinate, cell.value)
            assert cell.number_format == "0.00", (cell.coordinate, cell.number_format)
            assert cell.value > 0
        assert row[3].value == "USD"
        assert row[4].value > 0, "regular earnings in the USD column"
        seen.append(row[2].value)
    assert [s[:40] for s in seen] == [n[:40] for n in names], seen
    return ws


def check_fds(path):
    ws = check_earnings(path, ["<B>MOYO & SONS</B>", "=1+1 =HYPERLINK(\"HTTP://EXAMPLE.INVALID\")", "CHIPO DUBÉ",
                               "FARAI \U0001F600 NCUBE", "NYASHA " + "M" * 33, "TARIRO MUTASA"])
    formula = ws[3]
    assert formula[2].data_type == "s"
    assert formula[4].value == 1200.0 and formula[8].value == 45.5 and formula[10].value == 250.0
    assert ws[4][26].value == 120.0, "Chipo's benefits under other benefits"
    assert len(ws[6][2].value) == 32767


def check_non_fds(path):
    ws = check_earnings(path, ["PATRICK O'BRIEN"])
    assert ws[2][30].value == 60.0 and ws[2][40].value == 35.0, "pension and medical aid"


def check_p4a(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["P4A"], wb.sheetnames
    ws = wb["P4A"]
    assert ws.dimensions == "A1:H56", ws.dimensions
    for width, expected in zip(widths_of(ws, "ABCDE"), [9, 36, 29, 33, 39]):
        assert near(width, expected), (width, expected)
    merged = sorted(str(r) for r in ws.merged_cells.ranges)
    expected = sorted(["D17:D18", "E17:E18", "B19:C20", "D19:D20", "E19:E20", "B21:C22", "D21:D22", "E21:E22",
                       "B24:C25", "D24:D25", "E24:E25", "B26:C27", "D26:D27", "E26:E27", "B28:C29", "D28:D29",
                       "E28:E29", "B30:C31", "D30:D31", "E30:E31", "B32:C33", "D32:D33", "E32:E33", "D34:E35"])
    assert merged == expected, merged
    texts = {"E4": "REMITTANCE ADVICE: FORM P4A", "D7": "NATIONAL SOCIAL SECURITY AUTHORITY", "D9": "Industry Code",
             "E9": "Wcif rate", "D10": "IC 52", "E10": "1.25%", "B10": "SSR No", "C10": "SSR 0012345",
             "B11": "Contribution Month", "C11": "March 2026", "B12": "Employer's Name", "C12": "Kestro Test Shop",
             "B13": "Address", "B14": "Tel", "B15": "Cash/ RTGS/ Cheque Number", "B17": "CONTRIBUTION PAYABLE FOR",
             "D17": "POBS", "E17": "APWCS", "B19": "Number of Employees ", "B21": "Total Insurable Earnings",
             "B24": "Current Contributions (see notes on the instruction page)", "B26": "Arrears",
             "B28": "Pre-payments ", "B30": "Surcharge", "B32": "Total Payment", "B34": "GRAND TOTALS ",
             "B38": "  an invoice has been received. ", "B46": "Signed", "E46": "Date", "B48": "Name",
             "E48": "Position Held", "D50": "Company Stamp"}
    for ref, text in texts.items():
        assert ws[ref].value == text and ws[ref].data_type == "s", (ref, ws[ref].value)
    assert ws["B44"].value.endswith("for the month of March 2026.")
    assert ws["D19"].value == 7 and ws["E19"].value == 7 and ws["D19"].number_format == "General"
    for ref in ["D21", "E21", "D24", "E24", "D26", "E26", "D28", "E28", "D30", "E30", "D32", "E32", "D34"]:
        assert isinstance(ws[ref].value, (int, float)) and ws[ref].number_format == "#,##0.00", (ref, ws[ref].value)
    assert ws["D26"].value == 0 and ws["E30"].value == 0
    assert ws["D34"].value == round(ws["D32"].value + ws["E32"].value, 2)
    assert ws["E21"].value > ws["D21"].value, "the WCIF wage bill has no ceiling"


def open_with_libreoffice(golden):
    soffice = shutil.which("soffice")
    if not soffice:
        skip("Missing on this machine: LibreOffice (the Debian package libreoffice-calc-nogui), so the payroll "
             "workbooks were not opened in it. ./kestro installs what it needs.")
    names = [UPLOAD, FDS, NON_FDS, P4A]
    with tempfile.TemporaryDirectory() as tmp:
        profile = "file://" + os.path.join(tmp, "profile")
        out = os.path.join(tmp, "out")
        # One start of LibreOffice for every file: its start, not the files, is most of the cost.
        # A file it cannot open leaves no CSV, which the check below names.
        subprocess.run([soffice, "-env:UserInstallation=" + profile, "--headless", "--norestore",
                        "--convert-to", "csv", "--outdir", out] + [os.path.join(golden, n) for n in names],
                       check=True, capture_output=True, timeout=240)
        for name in names:
            csv = os.path.join(out, name[:-5] + ".csv")
            assert os.path.exists(csv), "LibreOffice did not open " + name
            with open(csv, encoding="utf-8", errors="replace") as f:
                text = f.read()
            assert ("Personal ID of Employee" in text or "TIN" in text or "FORM P4A" in text), name


def main():
    golden = sys.argv[1]
    if "--libreoffice" in sys.argv[2:]:
        open_with_libreoffice(golden)
    else:
        check_upload(os.path.join(golden, UPLOAD))
        check_fds(os.path.join(golden, FDS))
        check_non_fds(os.path.join(golden, NON_FDS))
        check_p4a(os.path.join(golden, P4A))
    print("ok")


if __name__ == "__main__":
    main()
