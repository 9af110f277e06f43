#!/usr/bin/python3
"""The usual Python stack for reading an EPUB's text, as a yardstick for
owlore-inspect: ebooklib opens the book, BeautifulSoup (with lxml) takes
the text out of every document in spine order. Nothing else is done: no
sentences, no covers, no table of contents.

    python_reader.py BOOK.epub
"""
import sys
import warnings

warnings.filterwarnings("ignore")
import ebooklib  # noqa: E402
from bs4 import BeautifulSoup  # noqa: E402
from ebooklib import epub  # noqa: E402

book = epub.read_epub(sys.argv[1], options={"ignore_ncx": True})
characters = 0
for idref, _ in book.spine:
    item = book.get_item_with_id(idref)
    if item is None or item.get_type() != ebooklib.ITEM_DOCUMENT:
        continue
    characters += len(BeautifulSoup(item.get_content(), "lxml").get_text())
print(characters)
