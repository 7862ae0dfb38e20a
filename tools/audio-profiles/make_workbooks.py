#!/usr/bin/env python3
"""Writes the audio-profile workbooks the tests read, with their expected
results, into tests/Mirevale/workbooks/profiles/.

  make_workbooks.py [--out DIR]      write the fixtures and expected.txt
  make_workbooks.py --check [--out DIR]
                                     regenerate in memory and compare with DIR
  make_workbooks.py --from-block FILE [--name N] > workbook.xml
                                     one worksheet holding a 462-byte block
  make_workbooks.py --read FILE      what a reference reader on xml.etree
                                     makes of a workbook, as expected.txt

The workbooks are shaped as the spreadsheet programs save their XML form:
a declaration, the application's processing instruction, a Workbook with
the spreadsheet namespaces, document properties and styles, then one
Worksheet per profile, one element per line, CRLF line ends.

expected.txt holds one line per result, fields separated by tabs:
  FILE  profile  NUMBER  NAME-HEX  PAIRS         (PAIRS: rrrr:vv,... or -)
  FILE  error    MESSAGE  WORKSHEET  ROW  LOST   (ROW 0: none; LOST 1: the
                                                  whole file was refused)
"""
import argparse
import os
import re
import string
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "Mirevale", "workbooks", "profiles"))

SS = "urn:schemas-microsoft-com:office:spreadsheet"

NS = ('<Workbook xmlns="%s"\n'
      ' xmlns:o="urn:tavorin-example:office"\n'
      ' xmlns:x="urn:tavorin-example:sheet"\n'
      ' xmlns:ss="%s"\n'
      ' xmlns:html="http://www.w3.org/TR/REC-html40">\n' % (SS, SS))

HEAD = ('<?xml version="1.0"?>\n'
        '<?spreadsheet-application progid="Sheet.Workbook"?>\n' + NS +
        ' <DocumentProperties xmlns="urn:tavorin-example:office">\n'
        '  <Author>Site Technician</Author>\n'
        '  <Created>2026-03-02T09:14:00Z</Created>\n'
        '  <Version>16.00</Version>\n'
        ' </DocumentProperties>\n'
        ' <Styles>\n'
        '  <Style ss:ID="Default" ss:Name="Normal">\n'
        '   <Alignment ss:Vertical="Bottom"/>\n'
        '   <Font ss:FontName="Calibri" ss:Size="11"/>\n'
        '  </Style>\n'
        '  <Style ss:ID="s62">\n'
        '   <Font ss:Bold="1"/>\n'
        '  </Style>\n'
        ' </Styles>\n')

OPTIONS = ('  <WorksheetOptions xmlns="urn:tavorin-example:sheet">\n'
           '   <PageSetup>\n'
           '    <Header x:Margin="0.3"/>\n'
           '   </PageSetup>\n'
           '   <ProtectObjects>False</ProtectObjects>\n'
           '  </WorksheetOptions>\n')


def esc(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def pairs_for(seed, n):
    """n plausible register/value pairs, never 0/0."""
    out = []
    for i in range(n):
        reg = (0x10 + seed * 0x40 + i * 3) & 0xFFFF
        val = (seed * 29 + i * 37 + 11) & 0xFF
        out.append((reg, val))
    return out


def cell(text, typ="String", style=None, extra=""):
    a = ' ss:StyleID="%s"' % style if style else ""
    return '    <Cell%s%s><Data ss:Type="%s">%s</Data></Cell>\n' % (a, extra, typ, esc(text))


def sheet(name, number, pname, pairs, *, hexnum=False, notes=False, blank_rows=False, rich=False,
          formula=False, comment=False, index_gap=False, raw_rows=None):
    rows = []
    num_cell = cell("0x%x" % number) if hexnum else cell(str(number), "Number")
    rows.append(cell("Profile Number", style="s62") + num_cell +
                (cell("site 4, block B") if notes else ""))
    if rich:
        name_cell = ('    <Cell><ss:Data ss:Type="String" xmlns="http://www.w3.org/TR/REC-html40">'
                     '<B>%s</B>%s</ss:Data></Cell>\n' % (esc(pname.split(" ")[0]), esc(pname[len(pname.split(" ")[0]):])))
    else:
        name_cell = cell(pname)
    rows.append(cell("Name", style="s62") + name_cell)
    if blank_rows:
        rows.append(None)
    reg_row = cell("Register", style="s62") + cell("Value", style="s62")
    if notes:
        reg_row += ('    <Cell ss:MergeAcross="1" ss:StyleID="s62"><Data ss:Type="String">'
                    'Notes (kept by the technician)</Data></Cell>\n')
    rows.append(reg_row)
    for i, (r, v) in enumerate(pairs):
        if raw_rows and i in raw_rows:
            rows.append(raw_rows[i])
            continue
        row = cell("0x%02X" % r if i % 2 == 0 else "0x%04x" % r)
        if formula and i == 1:
            row += '    <Cell ss:Formula="=R[-1]C+%d"><Data ss:Type="Number">%d</Data></Cell>\n' % (v - pairs[0][1], v)
        else:
            row += cell("0x%02x" % v) if i % 3 else cell(str(v), "Number")
        if comment and i == 0:
            row += ('    <Cell><Data ss:Type="String">gain</Data><Comment ss:Author="Tech">'
                    '<ss:Data xmlns="http://www.w3.org/TR/REC-html40">checked on site</ss:Data></Comment></Cell>\n')
        if index_gap and i == 2:
            row += '    <Cell ss:Index="4"><Data ss:Type="String">see manual</Data></Cell>\n'
        rows.append(row)
        if blank_rows and i == 4:
            rows.append(None)
    out = [' <Worksheet ss:Name="%s">\n' % esc(name),
           '  <Table ss:ExpandedColumnCount="4" ss:ExpandedRowCount="%d" x:FullColumns="1"\n'
           '   x:FullRows="1" ss:DefaultRowHeight="15">\n' % len(rows),
           '   <Column ss:Width="96"/>\n', '   <Column ss:Width="64"/>\n']
    for r in rows:
        if r is None:
            out.append('   <Row ss:AutoFitHeight="0"/>\n')
        else:
            out.append('   <Row>\n' + r + '   </Row>\n')
    out.append('  </Table>\n')
    out.append(OPTIONS)
    out.append(' </Worksheet>\n')
    return "".join(out)


def nth_row(text, n, fn):
    """text with its n-th written-out row (from 0) rewritten by fn."""
    rows = list(re.finditer(r"   <Row>\n.*?   </Row>\n", text, re.S))
    m = rows[n]
    return text[:m.start()] + fn(m.group(0)) + text[m.end():]


SS_ELEMENTS = "Workbook|Styles|Style|Alignment|Font|Worksheet|Table|Column|Row|Cell|Data|Comment"


def prefixed(text):
    """text with every element of the spreadsheet namespace written ss:..."""
    return re.sub(r"<(/?)(%s)(?=[\s>/])" % SS_ELEMENTS, r"<\1ss:\2", text)


def good_sheet():
    return sheet(LOBBY[1], LOBBY[0], LOBBY[1], LOBBY[2])


def empty_sheet(name):
    return ' <Worksheet ss:Name="%s">\n' % name + OPTIONS + ' </Worksheet>\n'


def workbook(sheets, crlf=True):
    text = HEAD + "".join(sheets) + '</Workbook>\n'
    return text.replace("\n", "\r\n") if crlf else text


def prof(number, name, pairs):
    return ("profile", number, name, pairs)


def err(message, worksheet="", row=0, lost=0):
    return ("error", message, worksheet, row, lost)


# ---- The profiles of the typical workbook --------------------------------------

LOBBY = (12, "Lobby Speaker", pairs_for(1, 20))
CAFE = (0x21, "Café Entrance", pairs_for(2, 6))
RD = (7, "R&D Lab", pairs_for(3, 1))


def typical_sheets():
    return [sheet(LOBBY[1], LOBBY[0], LOBBY[1], LOBBY[2], notes=True, blank_rows=True, formula=True, comment=True,
                  index_gap=True),
            sheet(CAFE[1], CAFE[0], CAFE[1], CAFE[2], hexnum=True, rich=False),
            sheet(RD[1], RD[0], RD[1], RD[2]),
            empty_sheet("Sheet2"), empty_sheet("Sheet3")]


TYPICAL = [prof(*LOBBY), prof(*CAFE), prof(*RD)]


def fixtures():
    """(file name, bytes, expected results)"""
    f = []
    typical = workbook(typical_sheets())
    f.append(("typical.xml", typical.encode("utf-8"), TYPICAL))
    f.append(("twin_lf.xml", workbook(typical_sheets(), crlf=False).encode("utf-8"), TYPICAL))
    f.append(("twin_bom.xml", b"\xef\xbb\xbf" + typical.encode("utf-8"), TYPICAL))
    f.append(("twin_utf16.xml", typical.replace('<?xml version="1.0"?>', '<?xml version="1.0" encoding="UTF-16"?>')
              .encode("utf-16"), TYPICAL))
    f.append(("twin_single_quotes.xml", re.sub(r'ss:Name="([^"]*)"', r"ss:Name='\1'", typical)
              .replace('ss:Type="String"', "ss:Type='String'").replace('ss:Type="Number"', "ss:Type='Number'")
              .encode("utf-8"), TYPICAL))
    f.append(("twin_spaces.xml", typical.replace("ss:Name=", "ss:Name = ").replace("ss:Type=", "ss:Type =\t")
              .encode("utf-8"), TYPICAL))
    f.append(("twin_entities.xml", typical.replace(">Lobby Speaker<", ">&#76;obby&#x20;Speaker<")
              .replace(">Café Entrance<", ">Caf&#233; Entrance<").replace("Profile Number", "Profile&#32;Number")
              .encode("utf-8"), TYPICAL))
    more = typical_sheets()
    more.insert(0, empty_sheet("Cover"))
    more.insert(2, empty_sheet("Spare"))
    f.append(("twin_extra_sheets.xml", workbook(more).encode("utf-8"), TYPICAL))
    one_line = typical.replace("\r\n", "")
    f.append(("twin_one_line.xml", one_line.encode("utf-8"), [err("Bad worksheet format", "Lobby Speaker", 2)]))
    split = typical.replace(">Lobby Speaker</Data>", ">Lobby\r\nSpeaker</Data>", 1)
    f.append(("twin_split_text.xml", split.encode("utf-8"), [err("Bad cell value (2)", "Lobby Speaker", 2)]))

    # Names by namespace: any prefix bound to the spreadsheet namespace, on
    # elements and attributes alike.
    ns_pairs = pairs_for(10, 4)
    mixed = sheet("Mixed", 14, "Mixed Prefixes", ns_pairs)
    mixed = nth_row(mixed, 4, lambda r: r.replace("<Row>", "<ss:Row>").replace("</Row>", "</ss:Row>"))
    mixed = nth_row(mixed, 5, lambda r: r.replace("<Cell>", "<ss:Cell>").replace("</Cell>", "</ss:Cell>"))
    f.append(("ns_mixed_rows.xml", workbook([mixed]).encode("utf-8"), [prof(14, "Mixed Prefixes", ns_pairs)]))

    def index_skip(attr):
        """The second register row's value written in column 3 (a notes column)."""
        s = sheet("Skip", 15, "Skip", ns_pairs).replace('<Worksheet ss:Name="Skip">',
                                                         '<Worksheet ss:Name="Skip" xmlns:s="%s">' % SS)
        s = nth_row(s, 4, lambda r: ('<Cell %s="3">' % attr).join(r.rsplit("<Cell>", 1)))
        return workbook([sheet(LOBBY[1], LOBBY[0], LOBBY[1], LOBBY[2]), s]).encode("utf-8"), \
            [prof(*LOBBY), err("Could not find 2nd cell for value data", "Skip", 5)]
    for fname, attr in (("ns_index_other_prefix.xml", "s:Index"), ("ns_index_ss_prefix.xml", "ss:Index")):
        data, exp = index_skip(attr)
        assert attr.encode() in data
        f.append((fname, data, exp))

    f.append(("ns_prefixed_sheet.xml", workbook(typical_sheets() + [prefixed(sheet("F1", 16, "F1", ns_pairs))])
              .encode("utf-8"), TYPICAL + [prof(16, "F1", ns_pairs)]))
    all_prefixed = prefixed(typical.replace('<Workbook xmlns="%s"' % SS, '<Workbook'))
    assert "<Row>" not in all_prefixed and "<ss:Workbook\r\n" in all_prefixed
    f.append(("ns_all_prefixed.xml", all_prefixed.encode("utf-8"), TYPICAL))
    f.append(("ns_other_default.xml", typical.replace('<Workbook xmlns="%s"' % SS, '<Workbook xmlns="urn:tavorin-example:other"')
              .encode("utf-8"), [err("Could not find WorkBook tag in Register file", lost=1)]))
    # What the reader does not take inside a table or a row is refused.
    foreign = nth_row(sheet("Foreign", 17, "Foreign", ns_pairs), 3,
                      lambda r: r.replace("<Cell>", "<html:Cell>").replace("</Cell>", "</html:Cell>"))
    f.append(("ns_foreign_cell.xml", workbook([good_sheet(), foreign]).encode("utf-8"),
              [prof(*LOBBY), err("Bad worksheet format", "Foreign", 4)]))
    unknown = sheet("Unknown", 18, "Unknown", ns_pairs).replace('   <Column ss:Width="64"/>\n',
                                                                 '   <Column ss:Width="64"/>\n   <ss:Rows/>\n')
    f.append(("ns_unknown_in_table.xml", workbook([good_sheet(), unknown]).encode("utf-8"),
              [prof(*LOBBY), err("Bad worksheet format", "Unknown", 0)]))

    # Sizes.
    for n in (1, 20, 128):
        p = pairs_for(5, n)
        f.append(("rows_%d.xml" % n, workbook([sheet("Rows %d" % n, 40 + n, "Rows %d" % n, p)]).encode("utf-8"),
                  [prof(40 + n, "Rows %d" % n, p)]))
    p = pairs_for(6, 130)
    f.append(("rows_130.xml", workbook([sheet("Rows 130", 130, "Rows 130", p)]).encode("utf-8"),
              [prof(130, "Rows 130", p[:128])]))
    long_name = "Conference Room North Wing Ceiling Speaker Array With Extra Gain Stage"
    f.append(("long_name.xml", workbook([sheet("Long", 9, long_name, pairs_for(7, 2))]).encode("utf-8"),
              [prof(9, long_name.encode("cp1252")[:63].decode("cp1252"), pairs_for(7, 2))]))

    # Bad worksheets after good ones: the good ones stay.
    good = sheet(LOBBY[1], LOBBY[0], LOBBY[1], LOBBY[2])

    def bad_value(name, text, row_index, message, raw=None):
        p = pairs_for(8, 4)
        raw_rows = {row_index: raw or (cell("0x%02X" % p[row_index][0]) + cell(text))}
        s = sheet(name, 77, name, p, raw_rows=raw_rows)
        return workbook([good, s, sheet(RD[1], RD[0], RD[1], RD[2])]).encode("utf-8"), \
            [prof(*LOBBY), err(message, name, 4 + row_index)]

    for fname, text, message in (("bad_value_1ff.xml", "0x1FF", "Bad cell value (2)"),
                                 ("bad_value_12a.xml", "12a", "Bad cell value (2)"),
                                 ("bad_value_empty.xml", "", None),
                                 ("bad_value_negative.xml", "-5", "Bad cell value (2)"),
                                 ("bad_value_fraction.xml", "26.5", "Bad cell value (2)"),
                                 ("bad_value_300.xml", "300", "Bad cell value (2)")):
        if message is None:
            data, exp = bad_value("Bad Sheet", "", 1, "Bad cell value (2)")
        else:
            data, exp = bad_value("Bad Sheet", text, 1, message)
        f.append((fname, data, exp))
    data, exp = bad_value("Bad Sheet", "", 2, "Bad cell value", cell("0x12345") + cell("0x10"))
    f.append(("bad_register_12345.xml", data, exp))
    data, exp = bad_value("Bad Sheet", "", 2, "Bad cell value", cell("0x0") + cell("0"))
    f.append(("bad_zero_pair.xml", data, exp))
    data, exp = bad_value("Bad Sheet", "", 0, "Could not find 2nd cell for value data", cell("0x31"))
    f.append(("bad_missing_col2.xml", data, exp))

    def bad_sheet(fname, text, message, row):
        f.append((fname, workbook([good, text]).encode("utf-8"), [prof(*LOBBY), err(message, "Bad Sheet", row)]))

    bad_sheet("bad_porfile.xml", sheet("Bad Sheet", 3, "X", pairs_for(9, 2)).replace("Profile Number", "Porfile Number"),
              "Bad worksheet format", 1)
    bad_sheet("bad_no_register.xml", sheet("Bad Sheet", 3, "X", []).replace(
        '   <Row>\n    <Cell ss:StyleID="s62"><Data ss:Type="String">Register</Data></Cell>\n'
        '    <Cell ss:StyleID="s62"><Data ss:Type="String">Value</Data></Cell>\n   </Row>\n', ""),
        "Bad worksheet format", 0)
    bad_sheet("bad_number_0.xml", sheet("Bad Sheet", 0, "X", pairs_for(9, 2)), "Bad cell value (2)", 1)
    bad_sheet("bad_number_65535.xml", sheet("Bad Sheet", 65535, "X", pairs_for(9, 2)), "Bad cell value (2)", 1)
    bad_sheet("bad_empty_name.xml", sheet("Bad Sheet", 5, "", pairs_for(9, 2)), "Bad cell value (2)", 2)
    bad_sheet("bad_name_char.xml", sheet("Bad Sheet", 5, "Lobby \u2603", pairs_for(9, 2)), "Bad cell value (2)", 2)
    f.append(("bad_no_sheet_name.xml", workbook([good, sheet("X", 3, "X", pairs_for(9, 2))
                                                 .replace(' ss:Name="X"', "")]).encode("utf-8"),
              [prof(*LOBBY), err("Bad sheet name")]))

    # Files that are not workbooks, or not readable XML: nothing of them.
    xml_fault = "The file could not be read as XML"
    f.append(("bad_truncated.xml", typical.encode("utf-8")[:len(typical) // 2], [err(xml_fault, lost=1)]))
    f.append(("bad_csv.xml", b"Profile Number,12\r\nName,Lobby Speaker\r\nRegister,Value\r\n0x10,0x7f\r\n",
              [err(xml_fault, lost=1)]))
    f.append(("bad_html.xml", b"<!DOCTYPE html>\n<html>\n<head><title>Profiles</title></head>\n<body>\n"
              b"<table><tr><td>Profile Number</td><td>12</td></tr></table>\n</body>\n</html>\n",
              [err(xml_fault, lost=1)]))
    f.append(("bad_no_workbook.xml", b'<?xml version="1.0"?>\n<Profiles>\n <Profile number="12"/>\n</Profiles>\n',
              [err("Could not find WorkBook tag in Register file", lost=1)]))
    f.append(("bad_doctype.xml", ('<?xml version="1.0"?>\n<!DOCTYPE Workbook [\n <!ENTITY a "aaaaaaaaaa">\n'
                                  ' <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">\n]>\n' + typical[len(HEAD.split("\n")[0]) + 2:])
              .encode("utf-8"), [err(xml_fault, lost=1)]))
    f.append(("bad_mismatched_tag.xml", typical.replace("</Data></Cell>", "</Cell></Data>", 3).encode("utf-8"),
              [err(xml_fault, lost=1)]))
    f.append(("bad_nbsp.xml", typical.replace("Lobby Speaker", "Lobby&nbsp;Speaker").encode("utf-8"),
              [err(xml_fault, lost=1)]))
    f.append(("bad_utf8.xml", typical.encode("utf-8").replace("Café".encode("utf-8"), b"Caf\xe9"),
              [err(xml_fault, lost=1)]))
    f.append(("bad_windows_1252.xml", typical.replace('<?xml version="1.0"?>', '<?xml version="1.0" encoding="windows-1252"?>')
              .encode("cp1252"), [err(xml_fault, lost=1)]))
    return f


def expected_text(fx):
    lines = []
    for name, _data, results in fx:
        for r in results:
            if r[0] == "profile":
                _, number, pname, pairs = r
                ps = ",".join("%04x:%02x" % p for p in pairs) or "-"
                lines.append("\t".join([name, "profile", str(number), pname.encode("cp1252").hex() or "-", ps]))
            else:
                _, message, ws, row, lost = r
                lines.append("\t".join([name, "error", message, ws or "-", str(row), str(lost)]))
    return "".join(l + "\n" for l in lines)


# ---- A reference reader on xml.etree -------------------------------------------
#
# The workbook rules on a namespace-aware parse of their own: an element or
# attribute is the spreadsheet's by its namespace and local name (no
# namespace counts too). The line layout and the file-level refusals
# (encodings, DOCTYPE, size) are the program's own and not judged here.

XML_FAULT = "The file could not be read as XML"
NO_WORKBOOK = "Could not find WorkBook tag in Register file"
BAD_FORMAT = "Bad worksheet format"
BAD_CELL = "Bad cell value"
BAD_CELL2 = "Bad cell value (2)"
NO_2ND = "Could not find 2nd cell for value data"
# Fixtures whose result comes from the line layout.
LAYOUT_FIXTURES = {"twin_one_line.xml", "twin_split_text.xml"}


class Refused(Exception):
    def __init__(self, message, row):
        super().__init__(message)
        self.message, self.row = message, row


def is_ss(el, name):
    return el.tag == name or el.tag == "{%s}%s" % (SS, name)


def ss_attr(el, name):
    return el.get("{%s}%s" % (SS, name))


def ref_number(s, top):
    s = s.strip(" \t\r\n")
    if len(s) > 2 and s[0] == "0" and s[1] in "xX":
        if len(s) > 6 or not all(c in string.hexdigits for c in s[2:]):
            return None
        v = int(s[2:], 16)
    else:
        if not s or len(s) > 9 or not all(c in string.digits for c in s):
            return None
        v = int(s)
    return v if v <= top else None


def ref_cells(row, number):
    """The texts of columns 1 and 2 (None: no cell or no data)."""
    col, texts = 0, [None, None]
    for cell in row:
        at = col + 1
        index = ss_attr(cell, "Index")
        if index is not None:
            n = ref_number(index, 16384)
            if n is None or n <= col:
                raise Refused(BAD_CELL, number)
            at = n
        col = at
        merge = ss_attr(cell, "MergeAcross")
        if merge is not None and ref_number(merge, 16384) is not None:
            col += ref_number(merge, 16384)
        if at > 2:
            break
        data = next((d for d in cell if is_ss(d, "Data")), None)
        if data is not None:
            texts[at - 1] = "".join(data.itertext())
        if at == 1 and col >= 2:
            break
    return texts


def ref_sheet(ws):
    table = next((t for t in ws if is_ss(t, "Table")), None)
    if table is None:
        return None
    heads = ("Profile Number", "Name", "Register")
    stage, number, pname, pairs, rownum = 0, 0, "", [], 0
    for row in table:
        if not (is_ss(row, "Row") or is_ss(row, "Column")):
            raise Refused(BAD_FORMAT, 0)
        if not is_ss(row, "Row"):
            continue
        n = ref_number(ss_attr(row, "Index"), 1048576) if ss_attr(row, "Index") is not None else None
        rownum = n if n is not None and n > rownum else rownum + 1
        for cell in row:
            if not is_ss(cell, "Cell") or not all(any(is_ss(d, k) for k in ("Data", "Comment", "NamedCell",
                                                                             "PhoneticText")) for d in cell):
                raise Refused(BAD_FORMAT, rownum)
        c1, c2 = ref_cells(row, rownum)
        t1, t2 = (c1 or "").strip(" \t\r\n"), (c2 or "").strip(" \t\r\n")
        if not t1 and not t2:
            continue
        if stage == 3 and len(pairs) == 128:
            continue
        if not t1 or len(c1) > 127:
            raise Refused(BAD_CELL, rownum)
        if stage < 3:
            if t1[:4].lower() != heads[stage][:4].lower():
                raise Refused(BAD_FORMAT, rownum)
            if stage < 2 and (c2 is None):
                raise Refused(NO_2ND, rownum)
            if stage < 2 and len(c2) > 127:
                raise Refused(BAD_CELL2, rownum)
            if stage == 0:
                number = ref_number(t2, 0xFFFF)
                if number in (None, 0, 0xFFFF):
                    raise Refused(BAD_CELL2, rownum)
            elif stage == 1:
                try:
                    pname = t2.encode("cp1252")[:63].decode("cp1252")
                except UnicodeError:
                    pname = ""
                if not pname:
                    raise Refused(BAD_CELL2, rownum)
            stage += 1
            continue
        reg = ref_number(t1, 0xFFFF)
        if reg is None:
            raise Refused(BAD_CELL, rownum)
        if c2 is None:
            raise Refused(NO_2ND, rownum)
        val = ref_number(t2, 0xFF)
        if val is None:
            raise Refused(BAD_CELL2, rownum)
        if reg == 0 and val == 0:
            raise Refused(BAD_CELL, rownum)
        pairs.append((reg, val))
    if stage == 0:
        return None
    if stage < 3:
        raise Refused(BAD_FORMAT, 0)
    return prof(number, pname, pairs)


def ref_read(data):
    """The results for a workbook's bytes, as the fixtures' expectations."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return [err(XML_FAULT, lost=1)]
    wb = next((e for e in root.iter() if is_ss(e, "Workbook")), None)
    if wb is None:
        return [err(NO_WORKBOOK, lost=1)]
    out = []
    for ws in wb:
        if not is_ss(ws, "Worksheet"):
            continue
        name = ss_attr(ws, "Name")
        if not name or len(name) > 127:
            return out + [err("Bad sheet name")]
        try:
            p = ref_sheet(ws)
        except Refused as r:
            return out + [err(r.message, name, r.row)]
        if p:
            out.append(p)
    return out


def from_block(path, name):
    data = open(path, "rb").read()
    if len(data) != 462:
        sys.exit("%s: %d bytes, a profile block has 462" % (path, len(data)))
    number = data[6] | data[7] << 8
    pname = data[14:78].split(b"\0")[0].decode("cp1252")
    pairs = []
    for i in range(128):
        r = data[78 + 3 * i] | data[79 + 3 * i] << 8
        v = data[80 + 3 * i]
        if r == 0 and v == 0:
            break
        pairs.append((r, v))
    sys.stdout.buffer.write(workbook([sheet(name or pname or "Profile", number, pname, pairs)]).encode("utf-8"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--from-block")
    ap.add_argument("--name")
    ap.add_argument("--read", metavar="FILE", help="print the reference reader's results for FILE")
    a = ap.parse_args()
    if a.from_block:
        from_block(a.from_block, a.name)
        return 0
    if a.read:
        with open(a.read, "rb") as fh:
            data = fh.read()
        sys.stdout.write(expected_text([(os.path.basename(a.read), data, ref_read(data))]))
        return 0
    fx = fixtures()
    want = {name: data for name, data, _ in fx}
    want["expected.txt"] = expected_text(fx).encode("utf-8")
    if a.check:
        bad = []
        for name, data in sorted(want.items()):
            p = os.path.join(a.out, name)
            if not os.path.exists(p) or open(p, "rb").read() != data:
                bad.append(name)
        have = {n for n in os.listdir(a.out) if n.endswith(".xml") or n == "expected.txt"} if os.path.isdir(a.out) else set()
        bad += sorted(have - set(want))
        # The reference reader agrees with every expectation it can judge.
        for name, data, results in fx:
            if name in LAYOUT_FIXTURES or any(r[0] == "error" and r[4] for r in results):
                continue
            if ref_read(data) != results:
                bad.append("%s (the xml.etree reader gives %r)" % (name, ref_read(data)))
        if bad:
            print("make_workbooks: out of date in %s: %s" % (a.out, ", ".join(bad)), file=sys.stderr)
            return 1
        return 0
    os.makedirs(a.out, exist_ok=True)
    for name, data in want.items():
        with open(os.path.join(a.out, name), "wb") as fh:
            fh.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
