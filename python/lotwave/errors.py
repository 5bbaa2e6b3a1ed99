"""The package's own exception; everything else is a standard one."""


class FormatError(ValueError):
    """A file the reader does not accept: not a waveform, or not one that can
    be read as asked. `reason` says why, `path` names the file."""

    def __init__(self, reason, path=None):
        super().__init__("%s: %s" % (path, reason) if path else reason)
        self.reason = reason
        self.path = path
