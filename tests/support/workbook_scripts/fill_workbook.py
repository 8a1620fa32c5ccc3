# Appends rows to the first sheet of a workbook, as a person would in a spreadsheet program: given
# the workbook's path and the path of a JSON list of rows, each a list of cell values.
import json
import sys

import openpyxl

book = openpyxl.load_workbook(open(sys.argv[1], "rb"))
for row in json.load(open(sys.argv[2])):
    book.worksheets[0].append(row)
book.save(sys.argv[1])
