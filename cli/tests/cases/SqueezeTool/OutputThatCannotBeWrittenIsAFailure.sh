# An output that cannot be written fails the command and is named.
printf 123456789 >digits
exec squeeze sum digits >/dev/full
