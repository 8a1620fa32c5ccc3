# Writes a workbook part by part, for what openpyxl would not write: given JSON
# {"sheet": sheetData inner XML, "strings": [shared strings], "date1904": bool,
#  "sheets": number of sheets, "relative_targets": bool, "padding": bytes of blanks in the sheet,
#  "understate": bool, "dtd": {"part": "strings" or "sheet", "decl": text before the part's root,
#  "uses": n}, "filler": {"strings": n, "chars": m}}. The padding is deflated as it is written, so
# a tiny archive can hold a huge sheet; "understate" has the archive's directory declare the first
# sheet 1 KiB large. With "uses", the part also holds one text of n references to the entity e: a
# last shared string, or an inline string in cell A2 of the first sheet. "filler" appends n shared
# strings of m characters each.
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

dtd = layout.get("dtd", {})


def decl(part):
    return dtd.get("decl", "").encode() if dtd.get("part") == part else b""


def entity_uses(f, part, before, after):
    if dtd.get("part") != part or not dtd.get("uses"):
        return
    f.write(before.encode())
    block = b"&e;" * 4096
    left = dtd["uses"]
    while left > 0:
        f.write(block[:3 * min(left, 4096)])
        left -= 4096
    f.write(after.encode())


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
    with z.open("xl/sharedStrings.xml", "w") as f:
        f.write(decl("strings") + f"<sst {main}>{strings}".encode())
        entity_uses(f, "strings", "<si><t>", "</t></si>")
        filler = layout.get("filler", {})
        item = b"<si><t>" + b"x" * filler.get("chars", 0) + b"</t></si>"
        for _ in range(filler.get("strings", 0)):
            f.write(item)
        f.write(b"</sst>")
    # Style 1 shows a date.
    z.writestr("xl/styles.xml", f'<styleSheet {main}><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/>'
               '</cellXfs></styleSheet>')
    for i in range(1, n + 1):
        with z.open(f"xl/worksheets/sheet{i}.xml", "w") as f:
            f.write((decl("sheet") if i == 1 else b"") + f"<worksheet {main}><sheetData>".encode())
            if i == 1:
                f.write(layout.get("sheet", "").encode())
                entity_uses(f, "sheet", "<row r='2'><c r='A2' t='inlineStr'><is><t>", "</t></is></c></row>")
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
