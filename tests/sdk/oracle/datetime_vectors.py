"""Date-time vectors from Python's datetime, an independent calendar.

Usage: datetime_vectors.py SEED COUNT

Prints one vector per line:
  F secs nanos rfc3339 http-date   formatting of an instant
  P text secs nanos                an RFC 3339 text with its instant
  R text                           an RFC 3339 text naming no real date
  H text secs                      an IMF-fixdate text with its instant
"""
import datetime
import random
import sys

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
FIRST = datetime.datetime(1, 1, 2, tzinfo=UTC)
LAST = datetime.datetime(9999, 12, 30, 23, 59, 59, tzinfo=UTC)
ONE_SEC = datetime.timedelta(seconds=1)
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def secs_of(dt):
    return (dt - EPOCH) // ONE_SEC


def fields(dt):
    return f"{dt.year:04d}-{dt.month:02d}-{dt.day:02d}T{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}"


def http(dt):
    return (f"{DAYS[dt.weekday()]}, {dt.day:02d} {MONTHS[dt.month - 1]} {dt.year:04d} "
            f"{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d} GMT")


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    lo, hi = secs_of(FIRST), secs_of(LAST)
    for _ in range(count):
        secs = rng.randint(lo, hi)
        nanos = rng.choice([0, rng.randrange(10**9), rng.randrange(1000) * 10**6, rng.randrange(1000)])
        dt = EPOCH + datetime.timedelta(seconds=secs)
        frac = ""
        if nanos >= 1000:
            frac = "." + f"{nanos // 1000:06d}".rstrip("0")
        print("F", secs, nanos, fields(dt) + frac + "Z", http(dt))

        year = rng.randint(1, 9999)
        month = rng.randint(1, 12)
        day = rng.randint(1, 31)
        hour, minute, second = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 12)))
        offset_minutes = rng.choice([0, rng.randint(-23 * 60 - 59, 23 * 60 + 59)])
        if offset_minutes == 0 and rng.random() < 0.5:
            zone = rng.choice(["Z", "z"])
        else:
            sign = "-" if offset_minutes < 0 else "+"
            zone = f"{sign}{abs(offset_minutes) // 60:02d}:{abs(offset_minutes) % 60:02d}"
        text = f"{year:04d}-{month:02d}-{day:02d}{rng.choice('Tt')}{hour:02d}:{minute:02d}:{second:02d}"
        if digits:
            text += "." + digits
        text += zone
        try:
            tz = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
            local = datetime.datetime(year, month, day, hour, minute, second, tzinfo=tz)
        except ValueError:
            print("R", text)
            continue
        nanos = int((digits + "000000000")[:9]) if digits else 0
        print("P", text, secs_of(local), nanos)
        utc = local.astimezone(UTC) if FIRST <= local <= LAST else None
        if utc is not None:
            print("H", http(utc), secs_of(utc))


main()
