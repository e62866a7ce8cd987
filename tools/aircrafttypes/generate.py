#!/usr/bin/env python3
"""Builds the aircraft type list that vorna-connect carries inside the binary.

Input: the ICAO Doc 8643 designator list (one JSON object per model row). Output: one JSON object
per designator, one object per line, in designator order, with the keys
icao, name, manufacturer, model, category, engine_type, engine_count, wtc, species, aliases.

Several rows often share a designator (licence builds, military versions, marketing names). The
row a pilot would recognise is kept as the type and the other model names become aliases:
  - the manufacturer with the most rows for the designator (ties: the manufacturer with the most
    rows in the whole list, then alphabetical), so C172 is Cessna and not a licence builder;
  - within that manufacturer, the model name most rows of the designator share, then the shortest,
    then the first in the file.
A small hand-kept file (overrides.json) gives display names and aliases for aircraft that
simulator pilots fly most, where the ICAO wording is not what they would call it.

Aliases that could point at more than one type, or that are another type's code, model or name,
are dropped: a lookup by alias must never name the wrong aircraft.

Usage: generate.py [--input ICAO.json] [--overrides overrides.json] [--output aircraft_types.json]
"""

import argparse
import json
import re
import sys
from collections import Counter, defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
DEFAULT_INPUT = REPO.parent / "shared" / "data" / "icao-doc8643-aircraft-types.json"
DEFAULT_OUTPUT = REPO / "src" / "aviation" / "data" / "aircraft_types.json"

SPECIES = {
    "LandPlane": "Landplane",
    "SeaPlane": "Seaplane",
    "Amphibian": "Amphibian",
    "Helicopter": "Helicopter",
    "Gyrocopter": "Gyrocopter",
    "Tiltrotor": "Tiltrotor",
}

ENGINE_TYPES = {
    "Piston": "Piston",
    "Jet": "Jet",
    "Turboprop/Turboshaft": "Turboprop",
    "Electric": "Electric",
    "Rocket": "Rocket",
}

# Words of a manufacturer name that stay in capitals although they have four letters or more,
# and short words that are names rather than initials.
KEEP_UPPER = {
    "AASI", "AESL", "AICSA", "AIDC", "AVIC", "CASA", "CETC", "CTRM", "CZAW", "EADS", "HOAC",
    "IRGC", "KARI", "NAMC", "OGMA", "PADC", "RTAF", "RUAG", "SGAU", "SIAI", "SOCATA", "UFMG",
    "UTVA", "CVUT", "FLSZ", "MVEN", "PZL", "AMAX", "EHI", "ATEC", "ITBA", "ISAE", "IPAI",
}
TITLE_SHORT = {
    "AIR", "BEL", "BUG", "CAT", "CUB", "FLY", "JET", "LET", "MIL", "NEW", "ONE", "SKY", "SUD",
    "VOL", "WAR", "WET", "RAND", "LAKE", "BOOM", "DE", "ST.", "TO", "ON", "OFF", "FOR", "PRO",
}
SPECIAL_WORDS = {"MCDONNELL": "McDonnell", "MCDONNELL-DOUGLAS": "McDonnell-Douglas"}


def title_word(word):
    if word in SPECIAL_WORDS:
        return SPECIAL_WORDS[word]
    if "-" in word:
        return "-".join(title_word(part) for part in word.split("-"))
    if not word or any(ch.isdigit() for ch in word) or word in KEEP_UPPER:
        return word
    if len(word) <= 3 and word not in TITLE_SHORT:
        return word
    return word[:1] + word[1:].lower()


def manufacturer_name(code):
    """'DE HAVILLAND CANADA' -> 'De Havilland Canada'; drops the ICAO disambiguator '(2)'."""
    code = re.sub(r"\s*\(\d+\)$", "", code.strip())
    return " ".join(title_word(w) for w in code.split())


def clean(text):
    return " ".join(text.split())


def normalise_alias(text):
    # The same rule the program applies when it builds its alias table.
    return " ".join(text.split()).upper()


def category(description, engine_count):
    kind = description[:1]
    if kind in ("H", "G"):  # rotorcraft
        return "HELO"
    return "ASEL" if engine_count == 1 else "AMEL"


def engine_count(row):
    count = row["EngineCount"].strip()
    if count.isdigit():
        return int(count)
    # "C": coupled engines driving one propeller (Fairey Gannet's Double Mamba); two engines.
    return 2


def wake_category(wtc):
    # "J" (super) is the heaviest class; the logbook knows L, M, H and L/M.
    return "H" if wtc == "J" else wtc


def choose_row(rows, maker_total):
    makers = Counter(r["ManufacturerCode"] for r in rows)
    maker = min(makers, key=lambda m: (-makers[m], -maker_total[m], m))
    model_count = Counter(clean(r["ModelFullName"]) for r in rows)
    candidates = [r for r in rows if r["ManufacturerCode"] == maker]
    best = min(
        enumerate(candidates),
        key=lambda ir: (-model_count[clean(ir[1]["ModelFullName"])], len(clean(ir[1]["ModelFullName"])), ir[0]),
    )
    return best[1]


def build(rows, overrides):
    maker_total = Counter(r["ManufacturerCode"] for r in rows)
    by_code = defaultdict(list)
    for r in rows:
        code = r["Designator"].strip().upper()
        if 2 <= len(code) <= 5 and code.isalnum():
            by_code[code].append(r)

    types = []
    for code in sorted(by_code):
        group = by_code[code]
        row = choose_row(group, maker_total)
        count = engine_count(row)
        t = {
            "icao": code,
            "name": "",
            "manufacturer": manufacturer_name(row["ManufacturerCode"]),
            "model": clean(row["ModelFullName"]),
            "category": category(row["Description"], count),
            "engine_type": ENGINE_TYPES[row["EngineType"]],
            "engine_count": count,
            "wtc": wake_category(row["WTC"] or ""),
            "species": SPECIES[row["AircraftDescription"]],
            "aliases": [],
        }
        seen = {normalise_alias(t["model"])}
        for other in group:
            name = clean(other["ModelFullName"])
            if normalise_alias(name) not in seen:
                seen.add(normalise_alias(name))
                t["aliases"].append(name)
        extra = overrides.pop(code, None)
        if extra:
            for key in ("name", "manufacturer", "model"):
                if key in extra:
                    t[key] = extra[key]
            for alias in extra.get("aliases", []):
                if normalise_alias(alias) not in {normalise_alias(a) for a in t["aliases"]}:
                    t["aliases"].append(alias)
            t["_curated"] = {normalise_alias(a) for a in extra.get("aliases", [])}
        types.append(t)
    if overrides:
        sys.exit(f"overrides name unknown designators: {sorted(overrides)}")

    drop_ambiguous_aliases(types)
    return [finish(t) for t in types]


def primary_names(t):
    names = {normalise_alias(t["model"])}
    if t["name"]:
        names.add(normalise_alias(t["name"]))
    if t["manufacturer"] and t["model"]:
        names.add(normalise_alias(t["manufacturer"] + " " + t["model"]))
    return names


def drop_ambiguous_aliases(types):
    codes = {t["icao"] for t in types}
    owners = defaultdict(set)
    for t in types:
        for n in primary_names(t):
            owners[n].add(t["icao"])
        for a in t["aliases"]:
            owners[normalise_alias(a)].add(t["icao"])
    for t in types:
        curated = t.pop("_curated", set())
        kept = []
        for a in t["aliases"]:
            n = normalise_alias(a)
            if not n or n in codes or n in primary_names(t):
                continue
            # A hand-picked alias wins over a clash with another type's ICAO model wording.
            if len(owners[n]) > 1 and n not in curated:
                continue
            kept.append(a)
        t["aliases"] = kept


def finish(t):
    out = {"icao": t["icao"]}
    default_name = f"{t['manufacturer']} {t['model']}" if t["manufacturer"] and t["model"] else t["model"]
    if t["name"] and t["name"] != default_name:
        out["name"] = t["name"]
    for key in ("manufacturer", "model", "category", "engine_type", "engine_count"):
        out[key] = t[key]
    for key in ("wtc", "species"):
        if t[key]:
            out[key] = t[key]
    if t["aliases"]:
        out["aliases"] = t["aliases"]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--input", type=Path, default=DEFAULT_INPUT)
    ap.add_argument("--overrides", type=Path, default=HERE / "overrides.json")
    ap.add_argument("--output", type=Path, default=DEFAULT_OUTPUT)
    args = ap.parse_args()

    rows = json.loads(args.input.read_text(encoding="utf-8"))
    overrides = json.loads(args.overrides.read_text(encoding="utf-8"))
    types = build(rows, overrides)
    lines = [json.dumps(t, ensure_ascii=False, separators=(",", ":")) for t in types]
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text("[\n" + ",\n".join(lines) + "\n]\n", encoding="utf-8")
    aliases = sum(len(t.get("aliases", [])) for t in types)
    print(f"{len(types)} types, {aliases} aliases -> {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
