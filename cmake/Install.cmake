# The install.
