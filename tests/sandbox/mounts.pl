#!/usr/bin/perl
# mounts.pl < PLAN
#
# Carries out a sandbox stage's mount plan in one process (a process start
# costs more than all of its mounts together). A plan has one step per line,
# fields separated by tabs:
#
#   mkdir   PATH MODE             directory and missing parents (MODE: octal)
#   file    PATH MODE             empty regular file, unless PATH exists
#   symlink TARGET PATH
#   fs      TYPE SOURCE PATH OPTS new file system at PATH (OPTS: a,b=c or -)
#   bind    SRC PATH [ro]         bind mount of SRC (not recursive)
#   idbind  UID SRC PATH [ro]     the same, idmapped: uid/gid 0 on disk shows
#                                 as host uid UID (the user namespace's root)
#   move    SRC PATH              move the mount at SRC to PATH
#   ro      PATH                  make the mount at PATH read-only
#   classes PATH FAKE,...         replace the sysfs class directory PATH by a
#                                 tmpfs holding a read-only bind of each real
#                                 class but the FAKE ones, which start empty
#   lo-up                         bring the loopback interface up
#   await   PATH                  wait (up to 10 s) until PATH exists
#
# Stops at the first failure with a message naming the step.
#
# util-linux 2.38 (Debian 12) cannot make idmapped mounts, hence the new mount
# API: open_tree, move_mount, fsopen, fsconfig, fsmount and mount_setattr have
# the same syscall numbers on every architecture.
use strict;
use warnings;

my %SYS = (open_tree => 428, move_mount => 429, fsopen => 430, fsconfig => 431,
           fsmount => 432, mount_setattr => 442);
my ($AT_FDCWD, $AT_EMPTY_PATH) = (-100, 0x1000);
my ($OPEN_TREE_CLONE, $CLOEXEC) = (1, 0x80000);
my $MOVE_MOUNT_F_EMPTY_PATH = 4;
my ($FSCONFIG_SET_FLAG, $FSCONFIG_SET_STRING, $FSCONFIG_CMD_CREATE) = (0, 1, 6);
my ($MOUNT_ATTR_RDONLY, $MOUNT_ATTR_IDMAP) = (0x1, 0x00100000);
# Options of a new mount that are attributes of the mount, not of the file system.
my %MOUNT_ATTR = (ro => 0x1, nosuid => 0x2, nodev => 0x4, noexec => 0x8);
my ($SIOCGIFFLAGS, $SIOCSIFFLAGS, $IFF_UP) = (0x8913, 0x8914, 1);

my $step = '';
sub fail { die "sandbox: mount plan: $step: $_[0]\n" }

# perl's syscall() wants writable scalars for pointer arguments.
sub sys {
    my ($name, @args) = @_;
    my $r = syscall($SYS{$name}, @args);
    fail("$name: $!") if $r < 0;
    return $r;
}

sub clone_tree {                    # detached copy of the mount tree at PATH
    my ($dirfd, $path) = @_;
    return sys('open_tree', $dirfd, "$path", $OPEN_TREE_CLONE | $CLOEXEC);
}

sub attach {                        # attach the detached mount FD at PATH
    my ($fd, $path) = @_;
    my ($empty, $to) = ('', "$path");
    sys('move_mount', $fd, $empty, $AT_FDCWD, $to, $MOVE_MOUNT_F_EMPTY_PATH);
    close_fd($fd);
}

sub set_attr {                      # mount_setattr on an fd or a path
    my ($fd, $path, $set, $userns) = @_;
    my $attr = pack('QQQQ', $set, 0, 0, $userns // 0);
    my $p = "$path";
    my $r = syscall($SYS{mount_setattr}, $fd, $p, $path eq '' ? $AT_EMPTY_PATH : 0, $attr, length $attr);
    return $r == 0;
}

sub close_fd { my $fh; open($fh, "<&=", $_[0]) and close $fh }

# One helper user namespace per uid holds the mapping 0 -> UID for idbind.
my %userns;
sub userns_fd {
    my ($uid) = @_;
    return fileno($userns{$uid}[0]) if $userns{$uid};
    pipe(my $hold_r, my $hold_w) or fail("pipe: $!");
    my $pid = fork() // fail("fork: $!");
    if ($pid == 0) {
        close $hold_w;
        open(STDIN, '<&', $hold_r) or exit 1;
        exec('unshare', '--user', '--', 'cat') or exit 1;
    }
    close $hold_r;
    my $own = readlink('/proc/self/ns/user');
    for (my $i = 0;; $i++) {
        my $ns = readlink("/proc/$pid/ns/user");
        last if defined $ns && $ns ne $own;
        fail('the helper user namespace did not appear') if $i > 2000;
        select(undef, undef, undef, 0.001);
    }
    for my $map ('uid_map', 'gid_map') {
        open(my $f, '>', "/proc/$pid/$map") or fail("$map: $!");
        print $f "0 $uid 1\n";
        close $f or fail("writing $map: $!");
    }
    open(my $ns, '<', "/proc/$pid/ns/user") or fail("ns/user: $!");
    $userns{$uid} = [$ns, $hold_w, $pid];
    return fileno($ns);
}

sub mkdir_p {
    my ($path, $mode) = @_;
    return if -d $path;
    my $parent = $path =~ s{/[^/]+/?$}{}r;
    mkdir_p($parent, 0755) if $parent ne '' && !-d $parent;
    mkdir($path, $mode) or -d $path or fail("mkdir $path: $!");
}

sub new_fs {
    my ($type, $source, $path, $opts) = @_;
    my $fsfd = sys('fsopen', "$type", 1);     # FSOPEN_CLOEXEC
    my $attrs = 0;
    for my $o ("source=$source", $opts eq '-' ? () : split /,/, $opts) {
        if ($MOUNT_ATTR{$o}) { $attrs |= $MOUNT_ATTR{$o}; next }
        my ($k, $v) = split /=/, $o, 2;
        my $r = defined $v
            ? syscall($SYS{fsconfig}, $fsfd, $FSCONFIG_SET_STRING, $k, $v, 0)
            : syscall($SYS{fsconfig}, $fsfd, $FSCONFIG_SET_FLAG, $k, 0, 0);
        fail("option $o: $!" . fs_log($fsfd)) if $r < 0;
    }
    syscall($SYS{fsconfig}, $fsfd, $FSCONFIG_CMD_CREATE, 0, 0, 0) == 0
        or fail("create: $!" . fs_log($fsfd));
    my $mfd = sys('fsmount', $fsfd, 1, $attrs);
    close_fd($fsfd);
    attach($mfd, $path);
}

sub fs_log {                        # the kernel's own words about a failed fs setup
    my ($fsfd) = @_;
    open(my $fh, '<&=', $fsfd) or return '';
    my ($msg, $all) = ('', '');
    $all .= " ($msg)" while sysread($fh, $msg, 1024) && length $msg;
    return $all;
}

sub bind_mount {
    my ($src, $path, $ro, $uid) = @_;
    my $fd = clone_tree($AT_FDCWD, $src);
    my $set = ($ro ? $MOUNT_ATTR_RDONLY : 0);
    if (defined $uid) {
        if (!set_attr($fd, '', $set | $MOUNT_ATTR_IDMAP, userns_fd($uid))) {
            # A file system without idmap support still gets a plain bind:
            # readable inside, writable only where its modes allow.
            warn "sandbox: $src cannot be idmapped ($!); bound without mapping\n";
            $uid = undef;
        }
    }
    if (!defined $uid && $set) { set_attr($fd, '', $set) or fail("read-only: $!") }
    attach($fd, $path);
}

sub classes {
    my ($path, $fakes) = @_;
    my %fake = map { $_ => 1 } split /,/, $fakes;
    opendir(my $dh, $path) or fail("$path: $!");
    my @real = sort grep { !/^\.\.?$/ && !$fake{$_} } readdir $dh;
    closedir $dh;
    # Detached copies of the real classes, taken before the tmpfs hides them.
    my %held = map { $_ => clone_tree($AT_FDCWD, "$path/$_") } @real;
    new_fs('tmpfs', 'sandbox-sysclass', $path, 'mode=755');
    for my $c (@real) {
        mkdir("$path/$c", 0755) or fail("mkdir $path/$c: $!");
        attach($held{$c}, "$path/$c");
    }
    mkdir("$path/$_", 0755) or fail("mkdir $path/$_: $!") for sort keys %fake;
}

sub lo_up {
    socket(my $s, 2, 2, 0) or fail("socket: $!");
    my $ifr = pack('a16 x24', 'lo');
    ioctl($s, $SIOCGIFFLAGS, $ifr) or fail("SIOCGIFFLAGS: $!");
    my $flags = unpack('x16 s', $ifr) | $IFF_UP;
    $ifr = pack('a16 s x22', 'lo', $flags);
    ioctl($s, $SIOCSIFFLAGS, $ifr) or fail("SIOCSIFFLAGS: $!");
}

umask 0;
while (my $line = <STDIN>) {
    chomp $line;
    next if $line eq '' || $line =~ /^#/;
    $step = $line =~ s/\t/ /gr;
    my ($op, @a) = split /\t/, $line, -1;
    if    ($op eq 'mkdir')   { mkdir_p($a[0], oct $a[1]) }
    elsif ($op eq 'file')    { -e $a[0] or (open(my $f, '>', $a[0]) && chmod(oct $a[1], $a[0])) or fail("$a[0]: $!") }
    elsif ($op eq 'symlink') { symlink($a[0], $a[1]) or fail("$!") }
    elsif ($op eq 'fs')      { new_fs(@a[0 .. 3]) }
    elsif ($op eq 'bind')    { bind_mount($a[0], $a[1], ($a[2] // '') eq 'ro') }
    elsif ($op eq 'idbind')  { bind_mount($a[1], $a[2], ($a[3] // '') eq 'ro', $a[0]) }
    elsif ($op eq 'move')    {
        my $fd = sys('open_tree', $AT_FDCWD, "$a[0]", $CLOEXEC);
        attach($fd, $a[1]);
    }
    elsif ($op eq 'ro')      { set_attr($AT_FDCWD, $a[0], $MOUNT_ATTR_RDONLY) or fail("$!") }
    elsif ($op eq 'classes') { classes(@a[0, 1]) }
    elsif ($op eq 'lo-up')   { lo_up() }
    elsif ($op eq 'await')   {
        for (my $i = 0; !-e $a[0]; $i++) {
            fail('timed out') if $i > 10000;
            select(undef, undef, undef, 0.001);
        }
    }
    else                     { fail('unknown step') }
}
for my $u (values %userns) { close $u->[1]; waitpid($u->[2], 0) }
exit 0;
