# Writes a workbook with openpyxl from a JSON description: a list of sheets, each
# {"name": ..., "rows": [[value, ...], ...], "styled_blanks": ["J1", ...]}. A value is text, a
# number, a boolean, null (no cell), or {"datetime": ISO text, "format": number format}.
import datetime
import json
import sys

import openpyxl
from openpyxl.styles import Font

book = openpyxl.Workbook()
book.remove(book.active)
for sheet in json.loads(sys.argv[2]):
    ws = book.create_sheet(sheet["name"])
    for r, row in enumerate(sheet.get("rows", []), start=1):
        for c, v in enumerate(row, start=1):
            if v is None:
                continue
            cell = ws.cell(row=r, column=c)
            if isinstance(v, dict):
                cell.value = datetime.datetime.fromisoformat(v["datetime"])
                cell.number_format = v["format"]
            else:
                cell.value = v
    for ref in sheet.get("styled_blanks", []):
        ws[ref].font = Font(bold=True)
book.save(sys.argv[1])
