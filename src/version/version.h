/* The bridge's one version, for the version resource of each binary, for
   what the programs print and for the installer's name and Apps & Features
   entry (the installer script reads the three numbers from here). Plain
   macros: the resource compiler reads this file too. */
#ifndef ORVALE_VERSION_H
#define ORVALE_VERSION_H

#define ORVALE_VERSION_MAJOR 0
#define ORVALE_VERSION_MINOR 1
#define ORVALE_VERSION_PATCH 0
#define ORVALE_VERSION_STRING_(x) #x
#define ORVALE_VERSION_STRING(x) ORVALE_VERSION_STRING_(x)
#define ORVALE_VERSION_TEXT                        \
  ORVALE_VERSION_STRING(ORVALE_VERSION_MAJOR) "." \
  ORVALE_VERSION_STRING(ORVALE_VERSION_MINOR) "." ORVALE_VERSION_STRING(ORVALE_VERSION_PATCH)

#endif
