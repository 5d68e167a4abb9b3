#!/usr/bin/env python3
"""The rules of tools/gen_api.py that a table of the real program cannot show alone: a row
without a body gets no method, a row's result is the method's answer type and must be named,
and the family methods take the answer their rows agree on."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tools'))
import gen_api  # noqa: E402

# The program's table may have no row ahead of its body; the rules are shown on one of its own.
gen_api.AHEAD = {'thing_ahead': 'a row the page calls before its body'}


def row(name, method, result='', body=True, args=()):
    return {'name': name, 'mode': 'sync', 'args': list(args), 'method': method, 'locked': 'answers',
            'result': result, 'body': body}


SESSION = ({'key': 'sessionId', 'kind': 'text'},)


def ahead_rows():
    """Every row AHEAD names, still without its body: the table must hold them all."""
    return [row(name, f'ahead{i}', 'null', body=False) for i, name in enumerate(sorted(gen_api.AHEAD))]


class Rules(unittest.TestCase):
    def test_methods_and_answers(self):
        rows = [
            row('list_things', 'listThings', 'ThingRow[]'),
            row('thing_open', 'thingOpen', 'null'),
            row('thing_later', 'thingLater', 'ThingRow'),
            *ahead_rows(),
            *(row(f'{f}_close', 'close', 'null', args=SESSION) for f in gen_api.FAMILIES),
        ]
        rows[2]['body'] = False
        text = gen_api.generate(rows)
        # (what, expected to be in the file)
        cases = [
            ('  listThings(): Promise<ThingRow[]> {', True),
            ("    return invoke<ThingRow[]>('list_things');", True),
            ('  thingOpen(): Promise<null> {', True),
            ('thingLater', False),
            ('thing_later', False),
            ('  ahead0(): Promise<null> {', True),
            ('): Promise<null> {\n    return invoke<null>(`${f}_close`', True),
            ("import type { ThingRow } from './records';", True),
        ]
        for what, present in cases:
            with self.subTest(what=what):
                self.assertEqual(what in text, present)

    def test_families_that_disagree_answer_unknown(self):
        rows = ahead_rows() + [row(f'{f}_close', 'close', 'null' if f != 'ssh' else 'boolean', args=SESSION)
                               for f in gen_api.FAMILIES]
        self.assertIn('f: SessionFamily = family(sessionId)): Promise<unknown> {', gen_api.generate(rows))

    def test_tables_it_refuses(self):
        built = ahead_rows()
        built[0]['body'] = True
        cases = [
            (built, 'has a body now'),
            (ahead_rows()[1:], 'AHEAD names'),
            (ahead_rows() + [row('left_open', 'leftOpen')], 'left_open names no result type'),
        ]
        for rows, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(gen_api.TableError, message):
                    gen_api.generate(rows)


if __name__ == '__main__':
    unittest.main()
