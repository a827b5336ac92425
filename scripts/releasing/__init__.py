"""The parts of scripts/release, one job a module: the commands it runs (commands), the key
and its signatures (signing), the source and its check (source), building a target
(targets), the record of how a set was made (record), the apt repository (apt_repository),
the checks of a staged set (set_checks), and the folders it replaces (publishing).

Nothing here imports the project's checks: they import these.
"""
