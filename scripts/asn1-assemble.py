#!/usr/bin/python3
"""Assembles a decoder machine written as (label, opcode, operands...) lines
into a C array with resolved jump targets. Input on stdin, one op a line:
  [label:] OPCODE [tag|target|action ...]
Tags are numbers, targets labels, actions ACT_ names. Prints the body."""
import sys

LEN = {'MATCH': 2, 'MATCH_OR_SKIP': 2, 'MATCH_ACT': 3, 'MATCH_ACT_OR_SKIP': 3, 'MATCH_JUMP': 3,
       'MATCH_JUMP_OR_SKIP': 3, 'MATCH_ANY': 1, 'MATCH_ANY_OR_SKIP': 1, 'MATCH_ANY_ACT': 2,
       'MATCH_ANY_ACT_OR_SKIP': 2, 'COND_MATCH_OR_SKIP': 2, 'COND_MATCH_ACT_OR_SKIP': 3,
       'COND_MATCH_JUMP_OR_SKIP': 3, 'COND_MATCH_ANY': 1, 'COND_MATCH_ANY_OR_SKIP': 1,
       'COND_MATCH_ANY_ACT': 2, 'COND_MATCH_ANY_ACT_OR_SKIP': 2, 'COND_FAIL': 1, 'COMPLETE': 1,
       'ACT': 2, 'MAYBE_ACT': 2, 'END_SEQ': 1, 'END_SET': 1, 'END_SEQ_OF': 2, 'END_SET_OF': 2,
       'END_SEQ_ACT': 2, 'END_SET_ACT': 2, 'END_SEQ_OF_ACT': 3, 'END_SET_OF_ACT': 3, 'RETURN': 1}
ops, labels, pc = [], {}, 0
for line in sys.stdin:
    line = line.split('#')[0].strip()
    if not line:
        continue
    words = line.split()
    if words[0].endswith(':'):
        labels[words.pop(0)[:-1]] = pc
    ops.append((pc, words))
    assert len(words) == LEN[words[0]], words
    pc += LEN[words[0]]
for pc, w in ops:
    out = ['ASN1_OP_' + w[0]]
    for a in w[1:]:
        if a in labels:
            out.append('_jump_target(%d)' % labels[a])
        elif a.startswith('ACT_'):
            out.append('_action(%s)' % a)
        else:
            out.append(a)
    print('\t/* %3d */ %s,' % (pc, ', '.join(out)))
print('\t/* %d bytes */' % pc, file=sys.stderr)
