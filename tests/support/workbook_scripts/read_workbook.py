# Prints what openpyxl reads from a workbook, as JSON [{"name": sheet name, "rows": [[cell, ...], ...]}]
# with date-times as "YYYY-MM-DD HH:MM:SS".
import datetime
import json
import sys

import openpyxl


def value(v):
    return v.isoformat(sep=" ") if isinstance(v, datetime.datetime) else v


# A file object: openpyxl judges a file name by its extension, and ours end in ".xls".
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))
print(json.dumps([{"name": ws.title, "rows": [[value(v) for v in row] for row in ws.iter_rows(values_only=True)]}
                  for ws in book.worksheets], ensure_ascii=False))
