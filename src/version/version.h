/* The bridge's one version, for the version resource of each binary and
   for what the programs print. Plain macros: the resource compiler reads
   this file too. */
#ifndef ORVALE_VERSION_H
#define ORVALE_VERSION_H

#define ORVALE_VERSION_MAJOR 0
#define ORVALE_VERSION_MINOR 1
#define ORVALE_VERSION_PATCH 0
#define ORVALE_VERSION_TEXT "0.1.0"

#endif
