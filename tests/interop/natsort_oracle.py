"""Orders texts as natsort does with ns.IGNORECASE: argument 1 holds the texts, one a line; prints
them sorted, one a line."""
import sys

from natsort import natsorted, ns

texts = sys.argv[1].split("\n")
for text in natsorted(texts, alg=ns.IGNORECASE):
    print(text)
