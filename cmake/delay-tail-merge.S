/* The first call of a delay import comes here: the arguments saved, the DLL loaded and the function found
   (__delayLoadHelper2 of the runtime, given the DLL's descriptor and the import's slot in rax), the arguments
   back, and on to the function. dlltool's own (binutils 2.40) keeps the integer argument registers only, so a
   function taking a floating-point argument in xmm0-xmm3 got whatever the loader left there on its first call;
   this one keeps those four too. TAIL_MERGE and DESCRIPTOR are the names dlltool gives the library's. */
    .text
    .globl TAIL_MERGE
    .def TAIL_MERGE; .scl 2; .type 32; .endef
    .seh_proc TAIL_MERGE
TAIL_MERGE:
    /* At entry rsp is 8 off a 16-byte boundary (a call's return address): 0x88 aligns the saves and the call,
       and leaves the callee its 32 bytes of home space below them. */
    subq $0x88, %rsp
    .seh_stackalloc 0x88
    .seh_endprologue
    movq %rcx, 0x20(%rsp)
    movq %rdx, 0x28(%rsp)
    movq %r8, 0x30(%rsp)
    movq %r9, 0x38(%rsp)
    movdqa %xmm0, 0x40(%rsp)
    movdqa %xmm1, 0x50(%rsp)
    movdqa %xmm2, 0x60(%rsp)
    movdqa %xmm3, 0x70(%rsp)
    movq %rax, %rdx
    leaq DESCRIPTOR(%rip), %rcx
    call __delayLoadHelper2
    movdqa 0x70(%rsp), %xmm3
    movdqa 0x60(%rsp), %xmm2
    movdqa 0x50(%rsp), %xmm1
    movdqa 0x40(%rsp), %xmm0
    movq 0x38(%rsp), %r9
    movq 0x30(%rsp), %r8
    movq 0x28(%rsp), %rdx
    movq 0x20(%rsp), %rcx
    addq $0x88, %rsp
    jmp *%rax
    .seh_endproc
