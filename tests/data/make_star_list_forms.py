#!/usr/bin/python3
"""Writes the star list fixtures of tests/data/forms/ with astropy, a writer independent of the
converter: one Gaia-style query result in every form the converter reads (CSV, VOTable
TABLEDATA, BINARY and BINARY2, FITS, ECSV, and gzip of some), a HYG table as ECSV and CSV, a
VOTable whose columns are found by UCD only, and a VOTable of two tables.

Run by hand (Debian: apt-get install python3-astropy), never by the test suite:
    /usr/bin/python3 tests/data/make_star_list_forms.py
"""
import csv
import gzip
import os
import shutil

import numpy as np
from astropy.io import votable
from astropy.table import MaskedColumn, Table

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "forms")


def gaia_table():
    # Gaia's own types: float64 positions and parallax, float32 magnitudes and colours.
    ids = np.array([2947050466531873024, 5853498713190525696, 4472832130942575872,
                    1000000000000000001, 1000000000000000002, 1000000000000000003,
                    1000000000000000004, 1000000000000000005, 1000000000000000006,
                    1000000000000000007, 1000000000000000008, 1000000000000000009],
                   dtype=np.int64)
    ra = [101.28715533333, 217.42895219, 269.4485, 0.5, 180.0, 90.0, 300.0, 10.0, 359.99,
          45.0, 135.0, 225.123456789012]
    dec = [-16.71611586111, -62.67948541, 4.6933, -0.25, 45.5, 30.0, -45.0, 10.0, -89.5,
           20.0, -5.0, 5.000000000001]
    parallax = [379.21, 768.0665, 0, -0.5213, 2.5, 1.25, 0.75, 0, 10.0, 0, 0.333, 0.5]
    parallax_mask = [False, False, True, False, False, False, False, True, False, True,
                     False, False]
    g = [8.9512, 11.0423, 15.3123, 17.5, 12.25, 13.0, 14.0, 14.5, 9.75, 10.0, 16.0, 16.5123]
    bp_rp = [0.8203, 3.8021, -0.2511, 1.2, 0, 0.65, 1.9, 0.1, 0.4, 0, 2.6, 0.9123]
    bp_rp_mask = [False, False, False, False, True, False, False, False, False, True, False,
                  False]
    t = Table()
    t["solution_id"] = np.full(len(ids), 375316653866487564, dtype=np.int64)
    t["designation"] = ["Gaia DR3 %d" % i for i in ids]
    t["designation"][6] = ""
    t["source_id"] = ids
    t["ra"] = np.array(ra, dtype=np.float64)
    t["dec"] = np.array(dec, dtype=np.float64)
    t["parallax"] = MaskedColumn(np.array(parallax, dtype=np.float64), mask=parallax_mask)
    t["phot_g_mean_mag"] = np.array(g, dtype=np.float32)
    t["bp_rp"] = MaskedColumn(np.array(bp_rp, dtype=np.float32), mask=bp_rp_mask)
    t["ra"].unit = "deg"
    t["dec"].unit = "deg"
    t["parallax"].unit = "mas"
    t["phot_g_mean_mag"].unit = "mag"
    return t


GAIA_UCDS = {"ra": "pos.eq.ra;meta.main", "dec": "pos.eq.dec;meta.main",
             "parallax": "pos.parallax.trig", "phot_g_mean_mag": "phot.mag;em.opt.G",
             "source_id": "meta.id;meta.main", "designation": "meta.id"}


def write_votable(table, path, encoding, ucds=GAIA_UCDS):
    vot = votable.from_table(table)
    resource_table = vot.get_first_table()
    for field in resource_table.fields:
        if field.name in ucds:
            field.ucd = ucds[field.name]
    set_encoding(resource_table, encoding)
    vot.to_xml(path)


def set_encoding(table, encoding):
    # A table made by from_table lacks the version flags that the BINARY2 check reads.
    table._config.setdefault("version_1_3_or_later", True)
    table.format = encoding


def gzipped(path):
    # No time stamp, so that a second run writes the same bytes.
    with open(path, "rb") as source, open(path + ".gz", "wb") as raw:
        with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as target:
            shutil.copyfileobj(source, target)


def hyg_table():
    # The rows of the HYG test list that read as a HYG star (the others test the CSV reader).
    with open(os.path.join(HERE, "..", "hyg_stars.csv"), encoding="utf-8-sig", newline="") as f:
        rows = [row for row in csv.DictReader(f) if None not in row and None not in row.values()]
    rows = [row for row in rows if row["mag"].replace(".", "").lstrip("-").isdigit()]

    def column(name, kind):
        values = [row[name] for row in rows]
        mask = [value == "" for value in values]
        if kind is str:
            return values
        data = np.array([kind(value) if value else 0 for value in values])
        return MaskedColumn(data, mask=mask) if any(mask) else data

    t = Table()
    for name, kind in (("id", int), ("hip", int), ("hd", int), ("hr", int), ("gl", str),
                       ("proper", str), ("ra", float), ("dec", float), ("dist", float),
                       ("mag", float), ("spect", str), ("ci", float), ("bayer", str),
                       ("con", str)):
        t[name] = column(name, kind)
    return t


def main():
    os.makedirs(HERE, exist_ok=True)
    gaia = gaia_table()
    # As the archive writes a CSV: a 32-bit float as the shortest decimal of that float.
    shortest = {name: (lambda v: str(np.float32(v))) for name in ("phot_g_mean_mag", "bp_rp")}
    gaia.write(os.path.join(HERE, "gaia.csv"), format="ascii.csv", formats=shortest,
               overwrite=True)
    gaia.write(os.path.join(HERE, "gaia.ecsv"), format="ascii.ecsv", overwrite=True)
    gaia.write(os.path.join(HERE, "gaia.fits"), format="fits", overwrite=True)
    for encoding, name in (("tabledata", "gaia_tabledata.vot"), ("binary", "gaia_binary.vot"),
                           ("binary2", "gaia_binary2.vot")):
        write_votable(gaia, os.path.join(HERE, name), encoding)
    for name in ("gaia_binary2.vot", "gaia.ecsv", "gaia.fits", "gaia.csv"):
        gzipped(os.path.join(HERE, name))

    # The same query under a catalogue service's names: found by UCD only.
    renamed = gaia.copy()
    renamed.rename_columns(["ra", "dec", "parallax", "phot_g_mean_mag"],
                           ["RA_ICRS", "DE_ICRS", "Plx", "Gmag"])
    ucds = {"RA_ICRS": GAIA_UCDS["ra"], "DE_ICRS": GAIA_UCDS["dec"],
            "Plx": GAIA_UCDS["parallax"], "Gmag": GAIA_UCDS["phot_g_mean_mag"]}
    write_votable(renamed, os.path.join(HERE, "gaia_by_ucd.vot"), "binary2", ucds)

    # Two tables: the first without the columns a star list needs, the second the query.
    other = Table({"name": ["first", "second"], "value": np.array([1.5, 2.5])})
    vot = votable.from_table(other)
    second = votable.tree.VOTableFile.from_table(gaia).get_first_table()
    set_encoding(second, "binary2")
    vot.resources[0].tables.append(second)
    vot.to_xml(os.path.join(HERE, "gaia_second_table.vot"))

    # FITS of three HDUs: an ASCII table first (passed over), then the query as a binary
    # table with a variable-length column, whose heap follows the rows.
    from astropy.io import fits
    ascii_table = fits.TableHDU.from_columns([fits.Column(name="ra", format="F8.3",
                                                          array=np.array([1.5, 2.5]))])
    binary = fits.table_to_hdu(gaia)
    spectra = np.empty(len(gaia), dtype=object)
    for k in range(len(gaia)):
        spectra[k] = np.arange(k % 3 + 1, dtype=np.float64)
    columns = binary.columns + fits.ColDefs([fits.Column(name="spectrum", format="PD()",
                                                         array=spectra)])
    fits.HDUList([fits.PrimaryHDU(), ascii_table, fits.BinTableHDU.from_columns(columns)]).writeto(
        os.path.join(HERE, "gaia_third_hdu.fits"), overwrite=True)

    hyg = hyg_table()
    hyg.write(os.path.join(HERE, "hyg.csv"), format="ascii.csv", overwrite=True)
    hyg.write(os.path.join(HERE, "hyg.ecsv"), format="ascii.ecsv", overwrite=True)


if __name__ == "__main__":
    main()
