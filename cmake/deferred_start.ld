/* Start-up work of the linked-in TLS and HTTP libraries that the help screen
   and a mistyped option have no use for, left to the program's first request.

   Their pointer tables, gathered in whole pages at the start of the part of
   the image that is made read-only after relocation (and below, their
   writable data):
   scripts/defer-relocations.py leaves their relocation to the program
   (platform::relocateDeferredTables). The kilobyte of zeros at each end keeps
   every packed relocation entry on one side of the edges: a bitmap entry
   reaches at most 504 bytes past its address. */
SECTIONS
{
  .data.rel.ro.deferred : ALIGN(4096)
  {
    . += 1024;
    *libcrypto.a:*(.data.rel.ro .data.rel.ro.*)
    *libssl.a:*(.data.rel.ro .data.rel.ro.*)
    *libcurl.a:*(.data.rel.ro .data.rel.ro.*)
    *libnghttp2.a:*(.data.rel.ro .data.rel.ro.*)
    . += 1024;
    . = ALIGN(4096);
  }
}
INSERT BEFORE .data.rel.ro;

/* Their writable data, which holds pointers too, in whole pages of its own
   after .data, out of the read-only part: relocated with the tables. */
SECTIONS
{
  .data.deferred : ALIGN(4096)
  {
    . += 1024;
    *libcrypto.a:*(.data .data.*)
    *libssl.a:*(.data .data.*)
    *libcurl.a:*(.data .data.*)
    *libnghttp2.a:*(.data .data.*)
    . += 1024;
    . = ALIGN(4096);
  }
}
INSERT AFTER .data;

/* OpenSSL's probe of the processor's features, which its x86-64 build runs
   from .init at every start: its own initialisation (OPENSSL_init_crypto,
   before the library does any work) runs the same probe, once. Every CPUID
   instruction traps to the hypervisor on a virtual machine, and the probe
   runs some of the slowest. */
SECTIONS
{
  /DISCARD/ : { *libcrypto.a:*x86_64cpuid.o(.init) }
}
INSERT BEFORE .init;
