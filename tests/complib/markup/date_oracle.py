#!/usr/bin/env python3
"""Reference values for the date tests, from Python's standard library.

Usage: date_oracle.py MODE [ARG] < rows > answers

Every mode reads one row per line from standard input and writes one
answer line per row, so a test drives a single process for thousands of
rows.

  rfc822        text -> mktime_tz(parsedate_tz(text)), or "None"
  iso           text -> seconds of datetime.fromisoformat(text) (no zone
                taken as UTC), or "None"
  zone TZ       unix seconds -> "Y M D h m s offset dst" of
                datetime.fromtimestamp(t, ZoneInfo(TZ)); a POSIX TZ of the
                form <NAME>[+-]hh[:mm] with no rule is a fixed offset
  olecheck FILE FILE holds two native doubles per day 0100-01-01 ..
                9999-12-31: the OLE date at midnight and at the time of day
                (ordinal * 7919 + 12345) % 86400 seconds; prints the number
                of days where either differs from days + secs/86400.0 in
                any bit, then the first few such days
  weekdays      (no input) one digit per day 0001-01-01..9999-12-31:
                date.isoweekday() % 7
  ticks         unix seconds -> "FILETIME .NET-ticks" by integer arithmetic
  timegm        "Y M D h m s offsetMinutes" -> calendar.timegm of the fields
                (which rolls any field beyond its range into the next, as
                mktime does) less the offset
"""
import calendar
import datetime
import email.utils
import re
import sys

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
OLE_DAY0 = datetime.date(1899, 12, 30).toordinal()


def zone_of(name):
    m = re.fullmatch(r"<[^>]*>([+-]?)(\d{1,2})(?::(\d{2}))?", name)
    if m:
        # POSIX offsets count westward: "+00:30" is 30 minutes behind UTC.
        minutes = int(m.group(2)) * 60 + int(m.group(3) or 0)
        if m.group(1) != "-":
            minutes = -minutes
        return datetime.timezone(datetime.timedelta(minutes=minutes))
    if name == "UTC":
        return datetime.timezone.utc
    from zoneinfo import ZoneInfo
    return ZoneInfo(name)


def main():
    mode = sys.argv[1]
    out = []
    if mode == "weekdays":
        d = datetime.date(1, 1, 1)
        one = datetime.timedelta(days=1)
        digits = []
        while True:
            digits.append(str(d.isoweekday() % 7))
            if d == datetime.date(9999, 12, 31):
                break
            d += one
        sys.stdout.write("".join(digits) + "\n")
        return
    if mode == "olecheck":
        import array
        values = array.array("d")
        with open(sys.argv[2], "rb") as f:
            values.frombytes(f.read())
        d = datetime.date(100, 1, 1).toordinal()
        last = datetime.date(9999, 12, 31).toordinal()
        bad = []
        if len(values) != 2 * (last - d + 1):
            print("wrong size", len(values))
            return
        i = 0
        while d <= last:
            days = d - OLE_DAY0
            secs = (d * 7919 + 12345) % 86400
            timed = days + secs / 86400.0 if days >= 0 else days - secs / 86400.0
            if values[i] != float(days) or values[i + 1] != timed:
                bad.append("%s %r %r" % (datetime.date.fromordinal(d), values[i], values[i + 1]))
            i += 2
            d += 1
        print(len(bad))
        for b in bad[:5]:
            print(b)
        return
    rows = sys.stdin.read().split("\n")
    if rows and rows[-1] == "":
        rows.pop()
    if mode == "rfc822":
        for r in rows:
            try:
                p = email.utils.parsedate_tz(r)
                out.append("None" if p is None else str(email.utils.mktime_tz(p)))
            except Exception:
                out.append("None")
    elif mode == "iso":
        for r in rows:
            try:
                dt = datetime.datetime.fromisoformat(r)
                if dt.tzinfo is None:
                    dt = dt.replace(tzinfo=datetime.timezone.utc)
                out.append(str((dt - EPOCH) // datetime.timedelta(seconds=1)))
            except Exception:
                out.append("None")
    elif mode == "zone":
        tz = zone_of(sys.argv[2])
        for r in rows:
            t = int(r)
            dt = (EPOCH + datetime.timedelta(seconds=t)).astimezone(tz)
            off = dt.utcoffset() // datetime.timedelta(seconds=1)
            dst = dt.dst()
            out.append("%d %d %d %d %d %d %d %d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
                                                    off, 1 if dst else 0))
    elif mode == "ticks":
        for r in rows:
            t = int(r)
            ft = (t + 11644473600) * 10**7
            ticks = t * 10**7 + 621355968000000000
            out.append("%d %d" % (ft % 2**64, ticks % 2**64))
    elif mode == "timegm":
        for r in rows:
            y, mo, d, h, mi, sec, off = (int(v) for v in r.split())
            out.append(str(calendar.timegm((y, mo, d, h, mi, sec)) - off * 60))
    else:
        sys.exit("unknown mode " + mode)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
