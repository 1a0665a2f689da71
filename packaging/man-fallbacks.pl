#!/usr/bin/perl
# Copies a manual page, adding after its .TH line an empty fallback for each character beyond
# Latin-1 that it uses, on every device but utf8: man under the C locale renders to ASCII, where
# such characters would draw a troff warning each and vanish anyway. The page gives the meaning
# of each such label in words beside it.
use strict;
use warnings;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';
my @lines = <STDIN>;
my %seen;
for my $line (@lines) {
  $seen{sprintf('u%04X', ord $1)} = 1 while $line =~ /([^\x00-\xFF])/g;
}
my $fallbacks = '';
if (%seen) {
  $fallbacks = ".if !'\\*[.T]'utf8' \\{\\\n"
      . join('', map { ".char \\[$_] \\&\n" } sort keys %seen) . ".\\}\n";
}
for my $line (@lines) {
  print $line;
  if ($fallbacks ne '' && $line =~ /^\.TH /) {
    print $fallbacks;
    $fallbacks = '';
  }
}
