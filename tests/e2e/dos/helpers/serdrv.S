# SERDRV.COM <port> [irq [clocks]]  installs the driver on COM <port> (1-4)
# SERDRV.COM U                       removes it again
#
# A small resident serial driver, as a mouse or modem driver would sit on a
# practice's PC: it takes COM <port> at 9600 8N1 with DTR, RTS and OUT2 on,
# receive interrupts enabled (IER 01) and its IRQ line unmasked, and counts
# every byte it receives, and every LSR read that shows an overrun (OE: the
# UART lost a byte, at least one, since the read before). IRQ: 4 for COM1/COM3, 3 for COM2/COM4, or <irq>
# (2-7). Its interrupt entry behaves like any well-made driver's: when its
# UART's IIR shows no interrupt pending, the interrupt belongs to another
# device on the line and goes on to the handler that had the vector before;
# otherwise it empties the receiver (every byte while LSR data ready, at most
# RX_CAP) and sends its own end of interrupt. The 16550 FIFO is left as found.
# With <clocks> (hexadecimal, 1-FFFF) its handler works that many clocks of
# the timer's 1.193182 MHz with interrupts disabled before it takes its
# bytes, as a driver that serves its transmitter or modem lines first
# (counted on channel 2, as NESTIRQ does); its UART holds the line up
# meanwhile.
#
# Every call of its entry also notes whether the 8259 had its IRQ level in
# service (in-service register, OCW3 0Bh): a call with its level ended
# already means that some handler before it in the chain sent an end of
# interrupt for an interrupt that it then passed on, and this driver's own
# end of interrupt ends another level (a lower-priority one in service, or
# none). Counted as `unended` calls.
#
# Found through INT 2Fh: AX = D700h returns AL = FFh and ES:BX pointing at
# the resident block ("SERDRV", then the byte count, the overrun count and
# the count of calls with its level not in service, each a dword;
# SERCOUNT.COM reads them). Once per session: a second install ends with 2. Removal puts
# back IER, MCR and the 8259 mask bit as found and both vectors, and frees
# the memory; it ends with 2 when no driver is there or another program has
# hooked one of its vectors since. The resident part is 8086 code.
# Ends with 0, 1 on a bad command line, 2 on failure.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start

        MUX_ID = 0xd7
        RX_CAP = 32
        PIC_IMR = 0x21
        PIC_COMMAND = 0x20
        EOI = 0x20
        IIR = 2
        LCR = 3
        MCR = 4
        LSR = 5
        LSR_DATA_READY = 0x01
        LSR_OVERRUN = 0x02
        IIR_NONE_PENDING = 0x01

_start:
        jmp     install

# The resident block: SERCOUNT.COM relies on the signature and on
# `received`, `overruns` and `ended_before` right behind it.
resident_block:
signature:      .ascii "SERDRV"
received:       .word 0, 0
overruns:       .word 0, 0
ended_before:   .word 0, 0  # calls that found its level not in service
port_base:      .word 0
irq_vector:     .byte 0
mask_bit:       .byte 0
found_mask:     .byte 0     # the line's 8259 mask bit before the install
found_ier:      .byte 0
found_mcr:      .byte 0
        .balign 2
previous_irq:   .word 0, 0  # offset, segment
previous_mux:   .word 0, 0
work_clocks:    .word 0     # the handler's work, in timer clocks

irq_entry:
        push    %ax
        push    %dx
        call    read_in_service
        test    %cs:mask_bit, %ah
        jnz     1f
        addw    $1, %cs:ended_before
        adcw    $0, %cs:ended_before + 2
1:      mov     %cs:port_base, %dx
        add     $IIR, %dx
        in      %dx, %al
        test    $IIR_NONE_PENDING, %al
        jnz     not_ours
        push    %cx
        mov     %cs:work_clocks, %cx
        jcxz    1f
        push    %dx
        push    %bx
        mov     %cx, %dx
        call    spin_clocks
        pop     %bx
        pop     %dx
1:      mov     $RX_CAP, %cx
        add     $LSR - IIR, %dx
drain:
        in      %dx, %al
        test    $LSR_OVERRUN, %al
        jz      1f
        addw    $1, %cs:overruns
        adcw    $0, %cs:overruns + 2
1:      test    $LSR_DATA_READY, %al
        jz      drained
        sub     $LSR, %dx
        in      %dx, %al
        add     $LSR, %dx
        addw    $1, %cs:received
        adcw    $0, %cs:received + 2
        loop    drain
drained:
        pop     %cx
        mov     $EOI, %al
        out     %al, $PIC_COMMAND
        pop     %dx
        pop     %ax
        iret
not_ours:
        pop     %dx
        pop     %ax
        ljmp    *%cs:previous_irq

mux_entry:
        cmp     $MUX_ID, %ah
        jne     1f
        test    %al, %al
        jne     1f
        mov     $0xff, %al
        push    %cs
        pop     %es
        mov     $resident_block, %bx
        iret
1:      ljmp    *%cs:previous_mux

        .include "tests/e2e/dos/helpers/in_service.inc"
        .include "tests/e2e/dos/helpers/channel2.inc"

resident_end:

# Everything below is dropped when the driver stays resident.

install:
        cld
        end_command_tail_with_cr
        call    get_character
        jc      usage
        or      $0x20, %al
        cmp     $'u', %al
        je      remove

        # Base from the BIOS data area; IRQ 4 for COM1/COM3, 3 for COM2/COM4.
        call    set_port_base
        and     $1, %al
        mov     $'4', %dl
        sub     %al, %dl
        call    get_character
        jc      irq_chosen
        mov     %al, %dl
irq_chosen:
        mov     %si, %bx
        mov     $word, %di
        call    get_token
        jc      words_done
        mov     %bx, %si
        push    %dx
        call    get_hex
        pop     %dx
        jc      usage
        test    %ax, %ax
        jz      usage
        mov     %ax, work_clocks
        mov     $word, %di
        call    get_token
        jnc     usage
words_done:
        mov     %dl, %al
        call    set_irq

        mov     $0xd700, %ax
        int     $0x2f
        cmp     $0xff, %al
        je      fail
        cmpw    $0, work_clocks
        je      1f
        start_channel2
1:

        # Vectors: previous handlers kept for chaining, then ours.
        mov     $0x352f, %ax
        int     $0x21
        mov     %bx, previous_mux
        mov     %es, previous_mux + 2
        mov     irq_vector, %al
        mov     $0x35, %ah
        int     $0x21
        mov     %bx, previous_irq
        mov     %es, previous_irq + 2
        push    %ds
        pop     %es
        mov     $0x252f, %ax
        mov     $mux_entry, %dx
        int     $0x21
        mov     irq_vector, %al
        mov     $0x25, %ah
        mov     $irq_entry, %dx
        int     $0x21

        # The UART: IER and MCR as found kept for removal; 9600 8N1,
        # DTR + RTS + OUT2; what waits in the receiver thrown away; then
        # receive interrupts, and the line unmasked.
        cli
        mov     port_base, %dx
        add     $LCR, %dx
        mov     $0x03, %al
        out     %al, %dx
        sub     $LCR - 1, %dx
        in      %dx, %al
        mov     %al, found_ier
        add     $MCR - 1, %dx
        in      %dx, %al
        mov     %al, found_mcr
        dec     %dx
        call    open_port
        in      $PIC_IMR, %al
        mov     mask_bit, %ah
        and     %ah, %al
        mov     %al, found_mask
        in      $PIC_IMR, %al
        not     %ah
        and     %ah, %al
        out     %al, $PIC_IMR
        sti

        # The environment is not needed resident.
        mov     0x2c, %es
        mov     $0x49, %ah
        int     $0x21
        movw    $0, 0x2c

        mov     $resident_end + 15, %dx
        mov     $4, %cl
        shr     %cl, %dx
        mov     $0x3100, %ax
        int     $0x21

# The resident copy found through INT 2Fh (ES), unhooked and freed.
remove:
        mov     $word, %di
        call    get_token
        jnc     usage
        mov     $0xd700, %ax
        int     $0x2f
        cmp     $0xff, %al
        jne     fail
        cmp     $resident_block, %bx
        jne     fail
        mov     $signature, %si
        mov     %bx, %di
        mov     $6, %cx
        repe cmpsb
        jne     fail
        mov     %es, %bp

        # Both vectors must still lead straight to this copy.
        mov     $0x352f, %ax
        int     $0x21
        cmp     $mux_entry, %bx
        jne     fail
        mov     %es, %ax
        cmp     %bp, %ax
        jne     fail
        mov     %bp, %es
        mov     %es:irq_vector, %al
        mov     $0x35, %ah
        int     $0x21
        cmp     $irq_entry, %bx
        jne     fail
        mov     %es, %ax
        cmp     %bp, %ax
        jne     fail
        mov     %bp, %es

        cli
        mov     %es:port_base, %dx
        add     $LCR, %dx
        in      %dx, %al
        mov     %al, %bl
        and     $0x7f, %al
        out     %al, %dx
        sub     $LCR - 1, %dx
        mov     %es:found_ier, %al
        out     %al, %dx
        add     $LCR - 1, %dx
        mov     %bl, %al
        out     %al, %dx
        inc     %dx
        mov     %es:found_mcr, %al
        out     %al, %dx
        mov     %es:mask_bit, %ah
        not     %ah
        in      $PIC_IMR, %al
        and     %ah, %al
        or      %es:found_mask, %al
        out     %al, $PIC_IMR

        mov     %es:irq_vector, %al
        push    %ds
        lds     %es:previous_irq, %dx
        mov     $0x25, %ah
        int     $0x21
        pop     %ds
        push    %ds
        lds     %es:previous_mux, %dx
        mov     $0x252f, %ax
        int     $0x21
        pop     %ds
        sti

        mov     $0x49, %ah
        int     $0x21
        jc      fail
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/com_args.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/open_port.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/get_hex.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: SERDRV port [irq [clocks]]  |  SERDRV U\r\n"
usage_end:

word:   .skip   128
