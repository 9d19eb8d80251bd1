#!/usr/bin/perl
# Rewrites the private library directory compiled into an installed file: the fixed-size,
# NUL-padded field that held the build tree's directory gets the installed one, so the file
# keeps its layout. Usage: set-private-libdir.pl FIELD_SIZE BUILD_DIR INSTALLED_DIR FILE
use strict;
use warnings;

my ($size, $old, $new, $file) = @ARGV;
length($new) < $size or die "$new: longer than the $size bytes reserved for it\n";
open(my $fh, '+<:raw', $file) or die "$file: $!\n";
my $data = do { local $/; <$fh> };
my $from = pack("a$size", $old);
my $to = pack("a$size", $new);
my $found = () = $data =~ /\Q$from\E/g;
if ($found == 0 && index($data, $to) >= 0) {
  exit 0;    # installed before and left unchanged
}
$found == 1 or die "$file: the library directory $old appears $found times, not once\n";
$data =~ s/\Q$from\E/$to/;
seek($fh, 0, 0) or die "$file: $!\n";
print $fh $data or die "$file: $!\n";
close($fh) or die "$file: $!\n";
