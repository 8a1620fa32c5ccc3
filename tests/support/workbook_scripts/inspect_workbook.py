# Prints what openpyxl reads from a workbook, as JSON: per sheet its name, cell values (date-times
# as ISO text with their number format), column widths, list validations and the first cell's style.
import datetime
import json
import sys

import openpyxl


def value(cell):
    v = cell.value
    if isinstance(v, datetime.datetime):
        return {"datetime": v.isoformat(), "format": cell.number_format}
    return v


def style(cell):
    return {
        "font": cell.font.name, "size": cell.font.sz, "bold": cell.font.b,
        "borders": [cell.border.left.style, cell.border.right.style, cell.border.top.style, cell.border.bottom.style],
        "fill": cell.fill.fill_type, "horizontal": cell.alignment.horizontal, "vertical": cell.alignment.vertical,
    }


# A file object: openpyxl judges a file name by its extension, and ours end in ".xls".
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))
out = []
for ws in book.worksheets:
    out.append({
        "name": ws.title,
        "rows": [[value(c) for c in row] for row in ws.iter_rows()],
        "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
        "validations": [{"type": v.type, "formula": v.formula1, "range": str(v.sqref), "allow_blank": v.allow_blank}
                        for v in ws.data_validations.dataValidation],
        "title_style": style(ws["A1"]),
    })
print(json.dumps(out, ensure_ascii=False))
