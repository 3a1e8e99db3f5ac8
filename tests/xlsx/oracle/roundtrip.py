# SPDX-License-Identifier: GPL-3.0-or-later
"""Loads a file with openpyxl and saves it again (a user's spreadsheet program rewriting it)."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
wb.save(sys.argv[2])
