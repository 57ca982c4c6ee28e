"""How the tests tell Wine failing to start a program from the program's
own doing. Wine now and then cannot start a process at all: its loader
finds the address it needs for the shared user data taken ("failed to map
the shared user data: c0000018") and exits 1 before the program's first
instruction, or its client loses the server. Its error messages are the
only sign, so the tests let through the class that says so (the loader's
address space errors) and nothing else Wine says."""

# '-all' first: Debian's wine script also stays quiet about wine32 then.
WINE_DEBUG = '-all,err+virtual'

_WINE_WORDS = ('wine client error', 'wine: ', 'wineserver: ', 'err:virtual:')


def dropped_by_wine(status, stdout, stderr):
    """Wine's own words for a program it could not run, with nothing of the
    program's own on standard output."""
    if isinstance(stdout, bytes):
        stdout = stdout.decode('utf-8', 'replace')
    if isinstance(stderr, bytes):
        stderr = stderr.decode('utf-8', 'replace')
    return status != 0 and stdout == '' and any(
        line.startswith(_WINE_WORDS) for line in stderr.splitlines())
