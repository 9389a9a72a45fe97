#!/usr/bin/perl
# Rewrites a manual page made by help2man in place so that it can be copied from: example
# commands (help2man sets them in constant width, one per line, but filled) become verbatim
# blocks, and no word is hyphenated, so an option or a path is never split by a hyphen.
use strict;
use warnings;

my $path = shift or die "usage: manpage.pl PAGE\n";
open my $in, '<', $path or die "$path: $!\n";
my $page = do { local $/; <$in> };
close $in;

$page =~ s/^(\.TH [^\n]*\n)/$1.nh\n/m or die "$path: no .TH line\n";
$page =~ s{^\.IP\n((?:\\f\(CW[^\n]*\\fR\n(?:\.br\n)?)+)}{
    my $run = $1;
    $run =~ s/^\.br\n//mg;
    $run =~ s/-/\\-/g;  # a minus sign, as typed, not a hyphen
    ".IP\n.nf\n$run.fi\n";
}mge;

open my $out, '>', $path or die "$path: $!\n";
print $out $page;
close $out or die "$path: $!\n";
