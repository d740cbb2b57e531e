#!/usr/bin/perl
# An RPC::XML server on 127.0.0.1 at a port chosen by the system, for the
# client tests: prints "PORT n", then serves echo, add, fault, sleep and
# empty_base64 until it is terminated.
use strict;
use warnings;
use RPC::XML;
use RPC::XML::Server;
use RPC::XML::Procedure;

$| = 1;
my $srv = RPC::XML::Server->new(host => '127.0.0.1', port => 0, no_default => 1);
die "no server: $srv\n" unless ref $srv;
$srv->add_method(RPC::XML::Function->new(name => 'echo', code => sub { return [@_] }));
$srv->add_method(RPC::XML::Function->new(name => 'add', code => sub { return $_[0] + $_[1] }));
$srv->add_method(RPC::XML::Function->new(name => 'fault',
    code => sub { return RPC::XML::fault->new($_[0], $_[1]) }));
$srv->add_method(RPC::XML::Function->new(name => 'sleep', code => sub { sleep $_[0]; return 'slept' }));
$srv->add_method(RPC::XML::Function->new(name => 'typed',
    code => sub { return [RPC::XML::base64->new(''), RPC::XML::i8->new('4294967296'),
                          RPC::XML::datetime_iso8601->new('20070304T05:06:07Z'),
                          RPC::XML::int->new(-5), RPC::XML::boolean->new('true')] }));
print "PORT ", $srv->port, "\n";
$SIG{TERM} = sub { exit 0 };
$srv->server_loop;
