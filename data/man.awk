# Writes the manual page of one program from data/backplot.man: awk -v prog=backplot|snap -v version=V.
# The source's own comments stay behind.
/^\.\\"/ { next }
/^@backplot / { if (prog != "backplot") next; sub(/^@backplot /, "") }
/^@snap / { if (prog != "snap") next; sub(/^@snap /, "") }
{ gsub(/@VERSION@/, version); print }
