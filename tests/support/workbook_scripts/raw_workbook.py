# Writes a workbook part by part, for what openpyxl would not write: given JSON
# {"sheet": sheetData inner XML, "strings": [shared strings], "date1904": bool,
#  "sheets": number of sheets, "relative_targets": bool, "padding": bytes of blanks in the sheet,
#  "understate": bool}. The padding is deflated as it is written, so a tiny archive can hold a huge
# sheet; "understate" has the archive's directory declare the first sheet 1 KiB large.
import json
import struct
import sys
import zipfile

layout = json.loads(sys.argv[2])
n = layout.get("sheets", 1)
prefix = "" if layout.get("relative_targets") else "/xl/"
main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
rels_ns = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml",
               '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", f'<Relationships {rels_ns}><Relationship Id="rId1" '
               f'Type="{office}/officeDocument" Target="{"xl/" if prefix == "" else prefix}workbook.xml"/></Relationships>')
    sheets = "".join(f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, n + 1))
    pr = '<workbookPr date1904="1"/>' if layout.get("date1904") else ""
    z.writestr("xl/workbook.xml", f'<workbook {main} {rel}>{pr}<sheets>{sheets}</sheets></workbook>')
    rels = "".join(f'<Relationship Id="rId{i}" Type="{office}/worksheet" Target="{prefix}worksheets/sheet{i}.xml"/>'
                   for i in range(1, n + 1))
    rels += f'<Relationship Id="rS" Type="{office}/sharedStrings" Target="{prefix}sharedStrings.xml"/>'
    rels += f'<Relationship Id="rT" Type="{office}/styles" Target="{prefix}styles.xml"/>'
    z.writestr("xl/_rels/workbook.xml.rels", f"<Relationships {rels_ns}>{rels}</Relationships>")
    strings = "".join(f"<si><t>{s}</t></si>" for s in layout.get("strings", []))
    z.writestr("xl/sharedStrings.xml", f"<sst {main}>{strings}</sst>")
    # Style 1 shows a date.
    z.writestr("xl/styles.xml", f'<styleSheet {main}><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/>'
               '</cellXfs></styleSheet>')
    for i in range(1, n + 1):
        with z.open(f"xl/worksheets/sheet{i}.xml", "w") as f:
            f.write(f"<worksheet {main}><sheetData>".encode())
            if i == 1:
                f.write(layout.get("sheet", "").encode())
                block = b" " * (1 << 20)
                for _ in range(layout.get("padding", 0) >> 20):
                    f.write(block)
            f.write(b"</sheetData></worksheet>")

if layout.get("understate"):
    with open(sys.argv[1], "r+b") as f:
        data = bytearray(f.read())
        name = b"xl/worksheets/sheet1.xml"
        for signature, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
            at = data.find(signature)
            while data[at + name_at:at + name_at + len(name)] != name:
                at = data.find(signature, at + 1)
            data[at + size_at:at + size_at + 4] = struct.pack("<I", 1024)
        f.seek(0)
        f.write(data)
