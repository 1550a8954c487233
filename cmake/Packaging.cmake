# Packages made of the install (CPack): filled in below.
