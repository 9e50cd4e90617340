"""The musical key of beets library items, estimated with Tonvera.

    plugins: tonvera
    tonvera:
        auto: yes             # on import
        overwrite: no         # items that already have a key are left alone
        min_confidence: auto  # below this, an item gets no key (auto: the
                              # harmonic method's high confidence, as
                              # tonvera-file --write-tags; none for classic)
        method: harmonic      # or classic
        threads: 0            # files analysed at once; 0: one per core

    beet tonvera [-f] [-w | -W] [QUERY]

The key goes into beets' initial_key field in the short form tonvera-file
tags (Am, F#m, Db). Beets' own field type keeps every key with sharps (Db is
stored as C#); with this plugin loaded, initial_key is shown, queried in
templates and written to tags spelt by its key signature, as tonvera-file
spells it (C# is shown and tagged as Db, A#m as Bbm). The file's tag is
written when beets' write setting says so (import.write, or -w / -W).
"""
import os
from concurrent.futures import ThreadPoolExecutor

from beets import config, ui, util
from beets.library import MusicalKey
from beets.plugins import BeetsPlugin

import tonvera

SILENCE = 24

# Beets' stored spelling of each key (sharps only) -> the key-signature
# spelling tonvera-file tags with.
SPELT = {MusicalKey().normalize(key.short): key.short for key in tonvera.KEYS[:SILENCE]}


def spelt_key(item):
    """initial_key as tonvera-file spells it. A getter under the field's own
    name is what beets reads for display, templates and tag writing, so it
    must read the stored value itself: through get() it would call itself."""
    stored = getattr(item, "_values_fixed", {}).get("initial_key")
    return SPELT.get(stored, stored)


class TonveraPlugin(BeetsPlugin):
    def __init__(self):
        super().__init__()
        self.config.add({
            "auto": True,
            "overwrite": False,
            "min_confidence": "auto",
            "method": tonvera.DEFAULT_METHOD,
            "threads": 0,
        })
        self.template_fields["initial_key"] = spelt_key
        if self.config["auto"].get(bool):
            # After the importer has copied or moved the files and written
            # their tags, so a key written now goes into the library's copy,
            # never into an original outside it.
            self.register_listener("import_task_files", self.imported)

    def commands(self):
        command = ui.Subcommand("tonvera", help="estimate the musical key of items with Tonvera")
        command.parser.add_option("-f", "--force", dest="force", action="store_true", default=False,
                                  help="also analyse items that already have a key")
        command.parser.add_option("-w", "--write", dest="write", action="store_true", default=None,
                                  help="write the key into the files' tags (default: import.write)")
        command.parser.add_option("-W", "--nowrite", dest="write", action="store_false",
                                  help="only store the key in the library")
        command.func = self.command
        return [command]

    def command(self, lib, opts, args):
        self.find_keys(lib.items(ui.decargs(args)), ui.should_write(opts.write),
                       opts.force or self.config["overwrite"].get(bool))

    def imported(self, session, task):
        self.find_keys(task.imported_items(), config["import"]["write"].get(bool),
                       self.config["overwrite"].get(bool))

    def find_keys(self, items, write, overwrite):
        items = [item for item in items if overwrite or not item.get("initial_key")]
        if not items:
            return
        method = self.config["method"].as_choice(["harmonic", "classic"])
        least = self.config["min_confidence"].get()
        if least == "auto":
            # The same default as tonvera-file --write-tags: the harmonic
            # confidence is the probability that the key is right, the
            # classic one is not.
            least = tonvera.HIGH_CONFIDENCE if method == "harmonic" else 0.0
        else:
            least = self.config["min_confidence"].as_number()
        threads = self.config["threads"].get(int) or os.cpu_count() or 1

        def analyse(item):
            # The library works without the interpreter's lock: the files
            # are decoded and analysed side by side.
            try:
                return tonvera.analyse_file(os.fsdecode(item.path), method=method), None
            except (tonvera.TonveraError, OSError) as error:
                return None, error

        # The library is only touched from this thread.
        with ThreadPoolExecutor(max_workers=min(threads, len(items))) as pool:
            for item, (result, error) in zip(items, pool.map(analyse, items)):
                path = util.displayable_path(item.path)
                if error is not None:
                    self._log.warning("{0}: {1}", path, error)
                    continue
                if result.key == SILENCE:
                    self._log.info("{0}: no key (silence)", path)
                    continue
                if result.confidence < least:
                    self._log.info("{0}: no key ({1}, confidence {2:.2f} below {3})", path, result.name,
                                   result.confidence, least)
                    continue
                item["initial_key"] = tonvera.KEYS[result.key].short
                self._log.info("{0}: {1} ({2}), confidence {3:.2f}", path, item["initial_key"], result.name,
                               result.confidence)
                if write:
                    item.try_write()
                item.store()
