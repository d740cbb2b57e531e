<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="target"/>
  <xsl:template match="/"><xsl:document href="{$target}" method="text">written</xsl:document><done/></xsl:template>
</xsl:stylesheet>
